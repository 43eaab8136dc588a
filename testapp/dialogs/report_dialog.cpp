/*
 * Declares the fiscal dialog as constant data: its controls, and the buttons with the device code,
 * request fields and answer fields of each. Requests are built from the same record that answers
 * are written into, so one command's result becomes the next one's input. The full and short
 * reports share two device codes and differ only in a literal type parameter, which has no input
 * line. The two commands with permanent effect, fiscalization and the factory number, carry a
 * warning text.
 */
#include "dialogs/report_dialog.h"

namespace galmin::dialogs::report {
namespace {

using namespace shell;

// The first and last date and shift lines serve as both input and output. A range request or a
// report overwrites all eight of them: if shifts 1 to 500 are typed and the answer covers 3 to 40,
// the next report by shifts sends 3 and 40. Fiscalization and the reading of its parameters also
// write the first date and NLastSmena.
constexpr Control kControls[] = {
    PushButton({45, 2, 78, 4}, "Фискализация", cmFiscalization),
    PushButton({40, 4, 78, 6}, "Чт. параметров фискализации", cmGetParams),
    PushButton({40, 6, 78, 8}, "Запрос диап. дат и смен", cmGetRange),
    PushButton({40, 8, 78, 10}, "Полный фиск. отчет по диап. дат", cmFullReportDate),
    PushButton({40, 10, 78, 12}, "Полный фиск. отчет по диап. смен", cmFullReportSmena),
    // "Cokp." is Latin, as stored.
    PushButton({40, 12, 78, 14}, "Cokp. фиск. отчет по диап. дат", cmShortReportDate),
    PushButton({40, 14, 78, 16}, "Cokp. фиск. отчет по диап. смен", cmShortReportSmena),
    PushButton({40, 16, 78, 18}, "Прерывание полного отчета", cmReportInt),
    PushButton({40, 18, 78, 20}, "Ввод заводского номера", cmSetFactoryNumber),
    Label({2, 2, 11, 3}, "Пароль НИ"),
    InputLine({12, 2, 22, 3}, 10, Password),
    Label({23, 2, 34, 3}, "Нов. пароль"),
    InputLine({35, 2, 45, 3}, 8, NewPassword),
    Label({2, 4, 20, 5}, "Номер первой смены"),
    InputLine({25, 4, 32, 5}, 5, NumFirst),
    Label({2, 6, 23, 7}, "Номер последней смены"),
    InputLine({25, 6, 32, 7}, 5, NumLast),
    Label({2, 8, 19, 9}, "Дата первой смены"),
    InputLine({25, 8, 30, 9}, 3, DayFirst),
    InputLine({30, 8, 35, 9}, 3, MonthFirst),
    InputLine({35, 8, 40, 9}, 3, YearFirst),
    Label({2, 10, 22, 11}, "Дата последней смены"),
    InputLine({25, 10, 30, 11}, 3, DayLast),
    InputLine({30, 10, 35, 11}, 3, MonthLast),
    InputLine({35, 10, 40, 11}, 3, YearLast),
    Label({2, 12, 5, 13}, "ИНН"),
    InputLine({10, 12, 27, 13}, 15, INN),
    Label({2, 14, 5, 15}, "РНМ"),
    InputLine({10, 14, 25, 15}, 13, RNM),
    Label({2, 16, 20, 17}, "Номер фискализации"),
    InputLine({30, 16, 35, 17}, 3, NFisc),
    Label({2, 18, 28, 19}, "Кол-во остав. фискализаций"),
    InputLine({30, 18, 35, 19}, 3, NOstFisc),
    Label({2, 20, 33, 21}, "Номер смены перед фискализацией"),
    InputLine({35, 20, 42, 21}, 5, NLastSmena),
    Label({50, 20, 65, 21}, "Заводской номер"),
    InputLine({68, 20, 78, 21}, 8, FactoryNumber),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};

// A range request and every report answer with the range they cover, the
// dates before the shift numbers.
constexpr Fields kRange = {DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast, NumFirst, NumLast};

// The second parameter of a report is its type: "1" full, "0" short. The
// date ranges end with one comma more, an empty field the driver ignores.
constexpr Button kButtons[] = {
    {cmFiscalization, 0x65, {Password, NewPassword, RNM, INN}, Tail::None,
     {NFisc, NOstFisc, NLastSmena, DayFirst, MonthFirst, YearFirst}, nullptr,
     "Фискализация (65h) записывается в ФП навсегда с этими РНМ, ИНН и паролем; число фискализаций ФР "
     "ограничено."},
    {cmGetParams, 0x69, {Password, NFisc}, Tail::None,
     {Password, RNM, INN, NLastSmena, DayFirst, MonthFirst, YearFirst}},
    {cmGetRange, 0x64, {Password}, Tail::None, kRange},
    {cmFullReportDate, 0x66,
     {Password, Lit("1"), DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast}, Tail::Comma, kRange},
    {cmFullReportSmena, 0x67, {Password, Lit("1"), NumFirst, NumLast}, Tail::None, kRange},
    {cmShortReportDate, 0x66,
     {Password, Lit("0"), DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast}, Tail::Comma, kRange},
    {cmShortReportSmena, 0x67, {Password, Lit("0"), NumFirst, NumLast}, Tail::None, kRange},
    {cmReportInt, 0x68, {Password}},
    {cmSetFactoryNumber, 0x60, {Password, FactoryNumber}, Tail::None, {}, nullptr,
     "Заводской номер (60h) вводится в ФР один раз за всю его жизнь: исправить его будет нельзя."},
};
// Checks both lists while compiling. Field order inside a button still needs care: a report by
// shifts sends four values, Password, type, NumFirst, NumLast, while one by dates sends Password,
// type and six date parts before its closing comma. Reading the fiscalization parameters sends
// Password and also receives it, so the typed password is replaced by the one in the answer.
static_assert(ValidDialog(kControls, kButtons));

// Command numbers have meaning only inside their own dialog: 126 to 129 are reports here and
// different reports in the control tape dialog, so a number must be looked up in this dialog's own
// button list.
constexpr DialogDecl kReportDialog{"Фискальные отчеты и запросы", {0, 0, 80, 25}, kControls, kButtons};

}  // namespace

// The declaration is constant and initialised at compile time, so it can be used even while other
// static objects are being set up.
const DialogDecl& ReportDialog() { return kReportDialog; }

}  // namespace galmin::dialogs::report
