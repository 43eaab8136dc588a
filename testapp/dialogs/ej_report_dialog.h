// The control tape reports dialog (TEJReportDialog): the reports of the
// electronic control tape by departments or shifts over shift or date
// ranges, one shift's totals and tape, one document by its number, and the
// stop of a report. It opens with defaults dated today and shows only the
// command and error codes of an answer.
#pragma once

#include <string>

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::ej_report {

// The record (FData), in the order of its input lines.
enum Field {
  Password, RepType, Department, NumFirst, NumLast, DayFirst, MonthFirst, YearFirst, DayLast, MonthLast,
  YearLast, DocID, Command, ResultStr,
};

inline constexpr int cmEJReport1 = 126;
inline constexpr int cmEJReport2 = 127;
inline constexpr int cmEJReport3 = 128;
inline constexpr int cmEJReport4 = 129;
inline constexpr int cmEJReport5 = 130;
inline constexpr int cmEJReport6 = 131;
inline constexpr int cmEJStopReport = 132;
inline constexpr int cmEJDocByID = 133;

const shell::DialogDecl& EJReportDialog();

// The program's one setting: GALMIN_ADMIN_PASSWORD when it holds exactly
// two decimal digits, else "99".
std::string DefaultAdminPassword();

struct Date {
  int day;
  int month;
  int year;  // four digits
};
// The opening values, dated `today`, written to the input lines.
void SetDefaults(shell::DialogCore& dialog, const Date& today);

}  // namespace galmin::dialogs::ej_report
