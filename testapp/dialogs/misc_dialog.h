// The miscellaneous commands dialog (TPrintDialog): lines and document
// titles printed on the receipt and/or control tape, the print test, paper
// feed and cut, continuing a print, the device type with its names, and the
// exchange parameters of one of the device's ports.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::misc {

// The record (DR6), in the order of its input lines. Text has no command:
// the line only keeps what is typed into it.
enum Field {
  Password, NOper, CheckLenta, NCurrentDoc, ControlLenta, Str, Title, Text, Period, NStrings, CutType,
  DeviceType, DeviceType1, ProtocolVer, DeviceSubType, DeviceSubType1, ProtocolSubVer, Model, Language,
  BaudRate, Name, TimeOut, NPort, Command, ResultStr,
};

inline constexpr int cmPrintThickString = 190;
inline constexpr int cmPrintString = 191;
inline constexpr int cmTitle = 192;
inline constexpr int cmTest = 193;
inline constexpr int cmContinuePrint = 510;
inline constexpr int cmInterruptTest = 511;
inline constexpr int cmFeed = 512;
inline constexpr int cmCutCheck2 = 513;
inline constexpr int cmGetdeviceType = 514;
inline constexpr int cmGetExchangeParams = 515;
inline constexpr int cmSetExchangeParams = 516;

const shell::DialogDecl& PrintDialog();

}  // namespace galmin::dialogs::misc
