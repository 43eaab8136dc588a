// The common commands dialog (TStateDialog): the long status request with
// every answer field, the device's date and time, the technological reset,
// the beeper, and the device flags decoded.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::common {

// The record (DR5), in the order of its input lines.
enum Field {
  Password, NOper, FacNumber, NFR, Mode, SubMode, Day, Month, Year, Hour, Minute, Second, INN,
  VerPOFR, SborkaFR, DayFR, MonthFR, YearFR, VerPOFP, SborkaFP, DayFP, MonthFP, YearFP,
  Flags, FlagsFP, PortFR, NCurrentDoc, NReReg, NLastSmena, NOstReg, NFreeRecFp, Command, ResultStr,
};

inline constexpr int cmGetStateFR = 147;
inline constexpr int cmSetDate = 150;
inline constexpr int cmConfirmDate = 151;
inline constexpr int cmSetTime = 152;
inline constexpr int cmFullZero = 153;
inline constexpr int cmBeep = 154;
inline constexpr int cmShowFlags = 156;

const shell::DialogDecl& StateDialog();

}  // namespace galmin::dialogs::common
