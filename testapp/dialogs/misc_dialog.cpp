/*
 * Declares a dialog of printing, test and exchange commands as constant tables, with two additions
 * of its own. Rows that carry the Flag mark go through SendWithFlag, which swaps the mark for a
 * digit made from the two tape fields before the call. After a device type answer SetDeviceNames
 * looks the returned codes up in kDeviceNames and writes the names it finds beside them. The
 * remaining rows need nothing but the table.
 */
#include "dialogs/misc_dialog.h"

#include <string>

#include "shell/text866.h"

namespace galmin::dialogs::misc {
namespace {

using namespace shell;

// CheckLenta and ControlLenta stand in no button row, because TapeFlag reads them, and DeviceType1
// and DeviceSubType1 in none, because SetDeviceNames fills them.
constexpr Control kControls[] = {
    PushButton({51, 2, 78, 4}, "Продолжение печати", cmContinuePrint),
    PushButton({51, 4, 78, 6}, "Печать жирной строки", cmPrintThickString),
    PushButton({51, 6, 78, 8}, "Печать строки", cmPrintString),
    PushButton({51, 8, 78, 10}, "Печать заголовка", cmTitle),
    PushButton({51, 10, 62, 12}, "Тест", cmTest),
    PushButton({62, 10, 78, 12}, "Прервать тест", cmInterruptTest),
    PushButton({51, 12, 62, 14}, "Протяжка", cmFeed),
    PushButton({62, 12, 78, 14}, "Отрезка чека", cmCutCheck2),
    PushButton({51, 14, 78, 16}, "Запрос типа устройства", cmGetdeviceType),
    PushButton({51, 16, 78, 18}, "Чтение параметров обмена", cmGetExchangeParams),
    PushButton({51, 18, 78, 20}, "Устан. параметров обмена", cmSetExchangeParams),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({10, 2, 20, 3}, 8, Password),
    Label({21, 2, 29, 3}, "Оператор"),
    InputLine({30, 2, 35, 3}, 3, NOper),
    Label({36, 2, 47, 3}, "Чек. лента"),
    InputLine({48, 2, 51, 3}, 1, CheckLenta),
    Label({2, 4, 13, 5}, "Ном. докум."),
    InputLine({14, 4, 21, 5}, 5, NCurrentDoc),
    Label({36, 4, 48, 5}, "Контр. лента"),
    InputLine({48, 4, 51, 5}, 1, ControlLenta),
    Label({2, 6, 8, 7}, "Строка"),
    InputLine({9, 6, 51, 7}, 40, Str),
    Label({2, 8, 18, 9}, "Заголовок докум."),
    InputLine({19, 8, 51, 9}, 30, Title),
    Label({2, 10, 7, 11}, "Текст"),
    InputLine({8, 10, 30, 11}, 20, Text),
    Label({35, 10, 41, 11}, "Период"),
    InputLine({42, 10, 46, 11}, 2, Period),
    Label({47, 10, 51, 11}, "мин."),
    Label({2, 12, 25, 13}, "Кол-во строк промотки"),
    InputLine({26, 12, 30, 13}, 2, NStrings),
    Label({35, 12, 46, 13}, "Тип отрезки"),
    InputLine({48, 12, 51, 13}, 1, CutType),
    Label({2, 14, 11, 15}, "Тип устр."),
    InputLine({12, 14, 17, 15}, 3, DeviceType),
    Label({18, 14, 19, 15}, "-"),
    InputLine({20, 14, 30, 15}, 10, DeviceType1),
    Label({31, 14, 46, 15}, "Верс. протокола"),
    InputLine({46, 14, 51, 15}, 3, ProtocolVer),
    Label({2, 16, 11, 17}, "Подтип"),
    InputLine({12, 16, 17, 17}, 3, DeviceSubType),
    Label({18, 16, 19, 17}, "-"),
    InputLine({20, 16, 30, 17}, 10, DeviceSubType1),
    Label({31, 16, 47, 17}, "Подверсия прот."),
    InputLine({46, 16, 51, 17}, 3, ProtocolSubVer),
    Label({2, 18, 11, 19}, "Модель"),
    InputLine({12, 18, 17, 19}, 3, Model),
    Label({20, 18, 24, 19}, "Язык"),
    InputLine({25, 18, 30, 19}, 3, Language),
    Label({32, 18, 45, 19}, "Код скорости"),
    InputLine({48, 18, 51, 19}, 3, BaudRate),
    Label({2, 20, 10, 21}, "Название"),
    InputLine({11, 20, 30, 21}, 17, Name),
    Label({32, 20, 45, 21}, "Тайм-аут"),
    InputLine({46, 20, 51, 21}, 3, TimeOut),
    Label({53, 20, 64, 21}, "Номер порта"),
    InputLine({65, 20, 70, 21}, 3, NPort),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({27, 22, 78, 23}, 48, ResultStr),
};

// Stands for the tape flag among a button's parameters.
constexpr char kFlagMark[] = "Flag";
constexpr Lit Flag{kFlagMark};

// Bit 0 the control tape, bit 1 the receipt tape; only an exact "1" selects.
std::string TapeFlag(const Record& r) {
  // Two tapes give 0 to 3, so one digit is enough: 1 in both fields gives 3, the receipt tape
  // alone 2, and empty fields 0.
  const int flag = (r[CheckLenta] == "1" ? 2 : 0) + (r[ControlLenta] == "1" ? 1 : 0);
  return std::string(1, static_cast<char>('0' + flag));
}

// The button's call with the tape flag in place of its mark.
void SendWithFlag(DialogCore& dialog, const Button& button) {
  // Kept in a named local because the parameters get its c_str(), which must hold until
  // ParamString has built the text.
  const std::string flag = TapeFlag(dialog.record());
  // A copy is changed, so the constant row keeps its mark for the next press.
  Button sent = button;
  for (Param& p : sent.params.items) {
    if (p.literal == kFlagMark) p.literal = flag.c_str();
  }
  dialog.Call(static_cast<std::uint8_t>(button.code), dialog.ParamString(sent));
}

// One constant for the row and the hook, so SetDeviceNames responds to exactly the code the button
// sends.
constexpr int kDeviceTypeCode = 0xFC;

constexpr Button kButtons[] = {
    {cmContinuePrint, 0xB0, {Password}, Tail::None, {NOper}},
    {cmPrintThickString, 0x12, {Password, Flag, Str}, Tail::None, {NOper}, SendWithFlag},
    {cmPrintString, 0x17, {Password, Flag, Str}, Tail::None, {NOper}, SendWithFlag},
    {cmTitle, 0x18, {Password, Title, NCurrentDoc}, Tail::None, {NOper, NCurrentDoc}},
    {cmTest, 0x19, {Password, Period}, Tail::None, {NOper}},
    {cmInterruptTest, 0x2B, {Password}, Tail::None, {NOper}},
    {cmFeed, 0x29, {Password, Flag, NStrings}, Tail::None, {NOper}, SendWithFlag},
    {cmCutCheck2, 0x25, {Password, CutType}, Tail::None, {NOper}},
    // The answer's order, not the screen's; the names follow from the codes.
    {cmGetdeviceType, kDeviceTypeCode, {}, Tail::None,
     {DeviceType, DeviceSubType, ProtocolVer, ProtocolSubVer, Model, Language, Name}},
    {cmGetExchangeParams, 0x15, {Password, NPort}, Tail::None, {BaudRate, TimeOut}},
    {cmSetExchangeParams, 0x14, {Password, NPort, BaudRate, TimeOut}},
};
static_assert(ValidDialog(kControls, kButtons));

// Only SendWithFlag puts the flag in place of its mark.
constexpr bool FlagIsSentByItsAction() {
  // Runs at compile time over every parameter of every row. A new row with Flag but without
  // SendWithFlag stops the build instead of passing the mark on as a parameter.
  for (const Button& b : kButtons) {
    for (const Param& p : b.params) {
      if (p.literal == kFlagMark && b.action != SendWithFlag) return false;
    }
  }
  return true;
}
static_assert(FlagIsSentByItsAction());

// Device type names by the exact codes; subtype nullptr: the subtype name
// is left as it was.
struct DeviceName {
  const char* type;
  const char* subtype;
  const char* type_name;
  const char* subtype_name;
};
// Rows of one type must repeat the same type_name, since each matching row writes it and the last
// one stays.
constexpr DeviceName kDeviceNames[] = {
    {"0", "0", "ККМ", "off-line"},
    {"0", "1", "ККМ", "псевдо on-line"},
    {"0", "2", "ККМ", "on-line"},
    {"1", "0", "весы", "торг. весы"},
    {"1", "1", "весы", "этикеточник"},
    {"2", nullptr, "ФП для POS", nullptr},
};

// A code outside the table leaves its name field as it was: nothing is
// emptied first. The record cuts the names to their ten characters.
void SetDeviceNames(DialogCore& dialog, int com, std::string) {
  // Answers to other commands must leave the names alone.
  if (com != kDeviceTypeCode) return;
  Record& r = dialog.record();
  // The answer's codes have to be in the record by now. They are compared as text, so 00 wouldn't
  // match 0.
  const std::string type = r[DeviceType];
  const std::string subtype = r[DeviceSubType];
  for (const DeviceName& n : kDeviceNames) {
    // The loop has no break: type 0 with subtype 1 matches three rows by type, and only the second
    // also sets the subtype name. Type 0 with subtype 7 gets its type name and keeps the old
    // subtype name.
    if (type != n.type) continue;
    r.Set(DeviceType1, Cp866(n.type_name));
    // The name "псевдо on-line" has 14 characters, so the field keeps "псевдо on-".
    if (n.subtype != nullptr && subtype == n.subtype) r.Set(DeviceSubType1, Cp866(n.subtype_name));
  }
  dialog.host().SetData(r);
}

constexpr DialogDecl kPrintDialog{"Разное", {0, 0, 80, 25}, kControls, kButtons, {.after_result = SetDeviceNames}};

}  // namespace

const DialogDecl& PrintDialog() { return kPrintDialog; }

}  // namespace galmin::dialogs::misc
