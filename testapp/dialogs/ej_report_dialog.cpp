/*
 * Declares a dialog of report commands and supplies two hooks, one for opening and one that shows
 * a result. Opening passes today's date to SetDefaults, which rewrites the whole record and puts
 * it on the screen. After a command ShowEJResult takes the codes from shell::ResultCode and
 * shell::ResultStr, which must be filled by then, and changes only Command and ResultStr. Reports
 * over shifts send NumFirst and NumLast, those over dates the six date fields.
 */
#include "dialogs/ej_report_dialog.h"

#include <cstdlib>
#include <ctime>
#include <utility>

#include "shell/driver.h"
#include "shell/error_texts.h"
#include "shell/str_utils.h"

namespace galmin::dialogs::ej_report {
namespace {

using namespace shell;

// The capacities bound what a field can hold: 2 characters for each day, month and year, 4 for a
// shift number.
constexpr Control kControls[] = {
    Label({2, 2, 24, 3}, "Пароль администpатоpа:"),
    InputLine({25, 2, 39, 3}, 8, Password),
    Label({2, 4, 24, 5}, "Тип отчета:"),
    InputLine({25, 4, 39, 5}, 1, RepType),
    Label({2, 6, 24, 7}, "Номер отдела:"),
    InputLine({25, 6, 39, 7}, 2, Department),
    Label({2, 8, 24, 9}, "Номер первой смены:"),
    InputLine({25, 8, 39, 9}, 4, NumFirst),
    Label({2, 10, 24, 11}, "Номер последней смены:"),
    InputLine({25, 10, 39, 11}, 4, NumLast),
    Label({2, 12, 24, 13}, "Дата первой смены:"),
    InputLine({25, 12, 29, 13}, 2, DayFirst),
    InputLine({30, 12, 34, 13}, 2, MonthFirst),
    InputLine({35, 12, 39, 13}, 2, YearFirst),
    Label({2, 14, 24, 15}, "Дата последней смены:"),
    InputLine({25, 14, 29, 15}, 2, DayLast),
    InputLine({30, 14, 34, 15}, 2, MonthLast),
    InputLine({35, 14, 39, 15}, 2, YearLast),
    Label({2, 16, 24, 17}, "Номеp КПК документа:"),
    InputLine({25, 16, 39, 17}, 8, DocID),
    PushButton({40, 2, 78, 4}, "По отделам в диапазоне смен", cmEJReport1),
    PushButton({40, 4, 78, 6}, "По отделам в диапазоне дат", cmEJReport2),
    PushButton({40, 6, 78, 8}, "По сменам в диапазоне смен", cmEJReport3),
    PushButton({40, 8, 78, 10}, "По сменам в диапазоне дат", cmEJReport4),
    PushButton({40, 10, 78, 12}, "Итоги смены по номеpу смены", cmEJReport5),
    PushButton({40, 12, 78, 14}, "Контpольная лента по номеpу смены", cmEJReport6),
    PushButton({40, 14, 78, 16}, "Документ по номеpу КПК", cmEJDocByID),
    PushButton({40, 16, 78, 18}, "Пpеpвать отчет", cmEJStopReport),
    Label({2, 19, 10, 20}, "Команда:"),
    InputLine({11, 19, 16, 20}, 2, Command),
    Label({17, 19, 28, 20}, "Код ошибки:"),
    InputLine({29, 19, 78, 20}, 48, ResultStr),
};

// No answer fields: the driver has no answer layouts for these codes.
constexpr Button kButtons[] = {
    {cmEJReport1, 0xA1, {Password, RepType, Department, NumFirst, NumLast}, Tail::Comma},
    {cmEJReport2, 0xA0, {Password, RepType, Department, DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast}},
    {cmEJReport3, 0xA3, {Password, RepType, NumFirst, NumLast}, Tail::Comma},
    {cmEJReport4, 0xA2, {Password, RepType, DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast}},
    {cmEJReport5, 0xA4, {Password, NumFirst}},
    {cmEJReport6, 0xA6, {Password, NumFirst}},
    {cmEJDocByID, 0xA5, {Password, DocID}},
    {cmEJStopReport, 0xA7, {Password}},
};
static_assert(ValidDialog(kControls, kButtons));

void SetDefaultsToday(DialogCore& dialog) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900, while Date wants months from 1 and the full year.
  SetDefaults(dialog, {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900});
}

// The error field reads "XXh, " and the text; the record cuts both fields
// to their capacities (2 and 48).
void ShowEJResult(DialogCore& dialog) {
  Record& r = dialog.record();
  // Plain ResultStr is this dialog's field, as its enumerator hides the shell's name; the answer
  // text needs the shell:: prefix.
  r.Set(Command, GetParam(shell::ResultStr, 1));
  // A nonzero ResultCode comes first: the text is then the driver's own, and the second answer
  // field isn't read.
  if (shell::ResultCode != 0) {
    r.Set(ResultStr, GetDriverErrorText(shell::ResultCode));
  } else {
    const std::string code = GetParam(shell::ResultStr, 2);
    // The $ marks the text as hexadecimal for StrToInt, so 1A is looked up as 26.
    const auto E = static_cast<std::uint8_t>(StrToInt("$" + code));
    r.Set(ResultStr, code + "h, " + GetErrorText(E));
  }
  dialog.host().SetData(r);
}

constexpr DialogDecl kEJReportDialog{
    "Отчеты ЭКЛЗ", {0, 0, 80, 21}, kControls, kButtons, {.open = SetDefaultsToday, .show_result = ShowEJResult}};

}  // namespace

std::string DefaultAdminPassword() {
  const char* value = std::getenv("GALMIN_ADMIN_PASSWORD");
  // The tests run left to right and stop at the first failure, so no character past the terminator
  // is read: an empty value already fails on value[0], and one of three digits on value[2].
  const bool two_digits = value != nullptr && value[0] >= '0' && value[0] <= '9' && value[1] >= '0' &&
                          value[1] <= '9' && value[2] == '\0';
  return two_digits ? value : "99";
}

void SetDefaults(DialogCore& dialog, const Date& today) {
  const std::string day = IntToStrW(static_cast<std::int16_t>(today.day), 2);
  const std::string month = IntToStrW(static_cast<std::int16_t>(today.month), 2);
  // The year lines hold two characters, so 2024 is reduced to 24.
  const std::string year = IntToStrW(static_cast<std::int16_t>(today.year % 100), 2);
  // Names all fourteen fields, so nothing typed earlier remains. First and last dates are the same
  // day.
  const std::pair<int, std::string> defaults[] = {
      {Password, DefaultAdminPassword()}, {RepType, "0"},   {Department, "1"}, {NumFirst, "0"},
      {NumLast, "0"},                     {DayFirst, day},  {MonthFirst, month}, {YearFirst, year},
      {DayLast, day},                     {MonthLast, month}, {YearLast, year}, {DocID, "1"},
      {Command, ""},                      {ResultStr, ""},
  };
  Record& r = dialog.record();
  for (const auto& [field, value] : defaults) r.Set(field, value);
  dialog.host().SetData(r);
}

const DialogDecl& EJReportDialog() { return kEJReportDialog; }

}  // namespace galmin::dialogs::ej_report
