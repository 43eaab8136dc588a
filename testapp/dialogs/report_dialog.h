// The fiscal reports dialog (TReportDialog): the factory number,
// fiscalization and reading its parameters, the range of dates and shifts
// in fiscal memory, full and short fiscal reports over a range of dates or
// shifts, and interrupting a full report.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::report {

// The record (DR3), in the order of its input lines.
enum Field {
  Password, NewPassword, NumFirst, NumLast, DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast, INN,
  RNM, NFisc, NOstFisc, NLastSmena, FactoryNumber, Command, ResultStr,
};

inline constexpr int cmSetFactoryNumber = 123;
inline constexpr int cmFiscalization = 124;
inline constexpr int cmGetRange = 125;
inline constexpr int cmFullReportDate = 126;
inline constexpr int cmFullReportSmena = 127;
inline constexpr int cmShortReportDate = 128;
inline constexpr int cmShortReportSmena = 129;
inline constexpr int cmGetParams = 500;
inline constexpr int cmReportInt = 501;

const shell::DialogDecl& ReportDialog();

}  // namespace galmin::dialogs::report
