/*
 * Describes one dialog entirely as constant data: controls with their screen rectangles, and
 * buttons that tie a command number to a device code, the fields it sends and the fields its
 * answer fills. Controls and buttons meet through the cm numbers, and both reach the values
 * through the Field names of one shared record. The status answer writes the same date and time
 * fields that the set and confirm buttons send. Showing the flags is the one action with code of
 * its own here and no device code.
 */
#include "dialogs/common_dialog.h"

#include "shell/flags_dialog.h"
#include "shell/str_utils.h"

namespace galmin::dialogs::common {
namespace {

using namespace shell;

// A rectangle is left, top, right, bottom, and neighbours share an edge: {41, 4, 59, 6} ends at
// column 59, where the next button begins. The input lines follow the order of the Field enum, so
// a new line needs its enumerator at the matching place.
constexpr Control kControls[] = {
    PushButton({41, 2, 78, 4}, "Запрос состояния", cmGetStateFR),
    PushButton({41, 4, 59, 6}, "Уст. даты", cmSetDate),
    PushButton({59, 4, 78, 6}, "Уст. времени", cmSetTime),
    PushButton({41, 6, 59, 8}, "Подтверж. даты", cmConfirmDate),
    PushButton({59, 6, 78, 8}, "Тех. обнул.", cmFullZero),
    PushButton({62, 8, 78, 10}, "Гудок", cmBeep),
    PushButton({33, 14, 40, 16}, "", cmShowFlags),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({13, 2, 23, 3}, 8, Password),
    Label({24, 2, 34, 3}, "Ном. опер."),
    InputLine({36, 2, 41, 3}, 3, NOper),
    Label({2, 4, 12, 5}, "Зав. номер"),
    InputLine({13, 4, 23, 5}, 10, FacNumber),
    Label({24, 4, 35, 5}, "Ном. в зале"),
    InputLine({36, 4, 41, 5}, 3, NFR),
    Label({2, 6, 10, 7}, "Режим ФР"),
    InputLine({11, 6, 16, 7}, 3, Mode),
    Label({24, 6, 32, 7}, "Подрежим"),
    InputLine({34, 6, 39, 7}, 3, SubMode),
    Label({2, 8, 6, 9}, "Дата"),
    InputLine({7, 8, 12, 9}, 3, Day),
    InputLine({12, 8, 17, 9}, 3, Month),
    InputLine({17, 8, 22, 9}, 3, Year),
    Label({24, 8, 29, 9}, "Время"),
    InputLine({30, 8, 34, 9}, 3, Hour),
    InputLine({33, 8, 37, 9}, 3, Minute),
    InputLine({36, 8, 40, 9}, 3, Second),
    Label({42, 8, 45, 9}, "ИНН"),
    InputLine({47, 8, 61, 9}, 15, INN),
    Label({2, 10, 14, 11}, "Версия ПО ФР"),
    InputLine({15, 10, 21, 11}, 4, VerPOFR),
    Label({24, 10, 30, 11}, "Сборка"),
    InputLine({34, 10, 41, 11}, 5, SborkaFR),
    Label({42, 10, 52, 11}, "Дата ПО ФР"),
    InputLine({54, 10, 59, 11}, 3, DayFR),
    InputLine({59, 10, 64, 11}, 3, MonthFR),
    InputLine({64, 10, 69, 11}, 3, YearFR),
    Label({2, 12, 14, 13}, "Версия ПО ФП"),
    InputLine({15, 12, 21, 13}, 4, VerPOFP),
    Label({24, 12, 30, 13}, "Сборка"),
    InputLine({34, 12, 41, 13}, 5, SborkaFP),
    Label({42, 12, 52, 13}, "Дата ПО ФП"),
    InputLine({54, 12, 59, 13}, 3, DayFP),
    InputLine({59, 12, 64, 13}, 3, MonthFP),
    InputLine({64, 12, 69, 13}, 3, YearFP),
    Label({2, 14, 10, 15}, "Флаги ФР"),
    InputLine({11, 14, 18, 15}, 5, Flags),
    Label({19, 14, 27, 15}, "Флаги ФП"),
    InputLine({28, 14, 33, 15}, 3, FlagsFP),
    Label({42, 14, 49, 15}, "Порт ФР"),
    InputLine({50, 14, 55, 15}, 3, PortFR),
    Label({2, 16, 33, 17}, "Номер тек. документа"),
    InputLine({34, 16, 41, 17}, 5, NCurrentDoc),
    Label({42, 16, 73, 17}, "Кол-во перерегистраций"),
    InputLine({74, 16, 79, 17}, 3, NReReg),
    Label({2, 18, 33, 19}, "Номер последней закр. смены"),
    InputLine({34, 18, 41, 19}, 5, NLastSmena),
    Label({42, 18, 73, 19}, "Кол-во оставшихся перерегистр."),
    InputLine({74, 18, 79, 19}, 3, NOstReg),
    Label({2, 20, 33, 21}, "Кол-во свободных записей в ФП"),
    InputLine({34, 20, 41, 21}, 5, NFreeRecFp),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};

// The flags as the two fields hold them, typed or read.
void ShowFlags(DialogCore& dialog, const Button&) {
  // The values come from the record, so this button sends nothing to the device.
  const Record& r = dialog.record();
  // Both arguments pass through the same conversion, so the compiler would not notice them
  // swapped; the device flags go first, the fiscal memory flags second.
  ShowFlagsDlg(dialog.host(), StrToInt(r[Flags]), StrToInt(r[FlagsFP]));
}

// The status answer list follows the order of the answer, not of the screen, and covers every
// field but Password, Command and ResultStr. Since it refills Day, Month and Year, a status
// request between setting and confirming a date replaces what 0x23 will send. The reset sends no
// fields at all, not even the password.
constexpr Button kButtons[] = {
    {cmGetStateFR, 0x11, {Password}, Tail::None,
     {NOper, VerPOFR, SborkaFR, DayFR, MonthFR, YearFR, NFR, NCurrentDoc, Flags, Mode, SubMode, PortFR, VerPOFP,
      SborkaFP, DayFP, MonthFP, YearFP, Day, Month, Year, Hour, Minute, Second, FlagsFP, FacNumber, NLastSmena,
      NFreeRecFp, NReReg, NOstReg, INN}},
    {cmSetDate, 0x22, {Password, Day, Month, Year}},
    {cmSetTime, 0x21, {Password, Hour, Minute, Second}, Tail::Comma},
    {cmConfirmDate, 0x23, {Password, Day, Month, Year}},
    {cmFullZero, 0x16, {}, Tail::None, {}, nullptr,
     "Технологическое обнуление (16h) стирает оперативную память ФР: денежные регистры, таблицы, дату "
     "и время. Вернуть их будет нельзя."},
    {cmBeep, 0x13, {Password}},
    {cmShowFlags, kNoCode, {}, Tail::None, {}, ShowFlags},
};
// Checked while compiling, so an edit to either list that ValidDialog rejects stops the build.
static_assert(ValidDialog(kControls, kButtons));

// The frame is 80 columns by 25 rows; the lowest controls end at row 23 and the rightmost at
// column 79.
constexpr DialogDecl kStateDialog{"Общие команды", {0, 0, 80, 25}, kControls, kButtons};

}  // namespace

// The reference is to a constant of static lifetime, so a caller may keep it for the whole run.
const DialogDecl& StateDialog() { return kStateDialog; }

}  // namespace galmin::dialogs::common
