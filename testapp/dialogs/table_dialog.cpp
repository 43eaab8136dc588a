/*
 * Describes one full-screen dialog as constant data: the controls on screen, and for each button a
 * command, a driver code, the record fields it sends and the fields its answer fills. The shared
 * dialog code works from these tables. The one piece of logic here is a hook run after a result,
 * which completes the field structure answer by naming the type and filling the minimum and
 * maximum.
 */
#include "dialogs/table_dialog.h"

#include "shell/str_utils.h"

namespace galmin::dialogs::table {
namespace {

using namespace shell;

// Bounds are left, top, right, bottom, the last two exclusive: the six letters of the password
// label take columns 2 to 8. Input lines stand in the order of the Field enum, so a new line needs
// its enumerator at the same place.
constexpr Control kControls[] = {
    PushButton({54, 2, 78, 4}, "Общее гашение", cmResetSum),
    PushButton({54, 4, 78, 6}, "Сут. отчет без гашения", cmReportWOClean),
    PushButton({54, 6, 78, 8}, "Сут. отчет с гашением", cmReportWClean),
    PushButton({54, 8, 78, 10}, "Запись в таблицу", cmWriteTable),
    PushButton({54, 10, 78, 12}, "Чтение таблицы", cmReadTable),
    PushButton({54, 12, 78, 14}, "Иниц. таблиц", cmInitTable),
    PushButton({54, 14, 78, 16}, "Запрос структ. таблиц", cmGetTableStruct),
    PushButton({54, 16, 78, 18}, "Запрос структ. поля", cmGetFieldStruct),
    PushButton({54, 18, 78, 20}, "Запись полож. точки", cmSetDecPoint),
    PushButton({54, 20, 78, 22}, "Откр. ден. ящика", cmOpenMoneyBox),
    PushButton({30, 20, 54, 22}, "Печать штрих-кода", cmPrintBarkod),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({9, 2, 19, 3}, 8, Password),
    Label({21, 2, 29, 3}, "Оператор"),
    InputLine({30, 2, 35, 3}, 3, NOper),
    Label({2, 4, 15, 5}, "Номер таблицы"),
    InputLine({16, 4, 19, 5}, 1, NTable),
    Label({21, 4, 24, 5}, "Ряд"),
    InputLine({25, 4, 29, 5}, 5, Row),
    Label({31, 4, 35, 5}, "Поле"),
    InputLine({36, 4, 41, 5}, 3, Field),
    Label({2, 6, 10, 7}, "Значение"),
    InputLine({12, 6, 54, 7}, 40, Value),
    Label({2, 8, 12, 9}, "Назв.табл."),
    InputLine({12, 8, 54, 9}, 40, TableName),
    Label({2, 10, 12, 11}, "Назв. поля"),
    InputLine({12, 10, 54, 11}, 40, FieldName),
    Label({2, 12, 10, 13}, "Тип поля"),
    InputLine({12, 12, 15, 13}, 3, FieldType),
    Label({16, 12, 17, 13}, "-"),
    InputLine({18, 12, 24, 13}, 4, FieldType1),
    Label({2, 14, 28, 15}, "Минимальное значение поля"),
    InputLine({30, 14, 52, 15}, 20, MinValue),
    Label({2, 16, 28, 17}, "Максимальное значение поля"),
    InputLine({30, 16, 52, 17}, 20, MaxValue),
    Label({2, 18, 28, 19}, "Положение десятичной точки"),
    InputLine({30, 18, 33, 19}, 1, DecPoint),
    Label({36, 18, 47, 19}, "Номер ящика"),
    InputLine({49, 18, 54, 19}, 3, NBox),
    Label({2, 20, 11, 21}, "Штрих-код"),
    InputLine({13, 20, 27, 21}, 12, Barkod),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};

// Shared by the button row and the hook, so the two cannot drift apart.
constexpr std::uint8_t kFieldStruct = 0x2E;

// The field structure answer goes on past its name and type (which the row
// below fills): the size, which is shown nowhere, then the minimum and the
// maximum.
constexpr Button kButtons[] = {
    {cmResetSum, 0x27, {Password}, Tail::None, {}, nullptr,
     "Общее гашение (27h) обнуляет все денежные и операционные регистры ФР. Вернуть их будет нельзя."},
    {cmReportWOClean, 0x40, {Password}, Tail::None, {NOper}},
    {cmReportWClean, 0x41, {Password}, Tail::None, {NOper}, nullptr,
     "Суточный отчет с гашением (41h) закрывает смену: ее итоги записываются в ФП, регистры смены "
     "обнуляются."},
    {cmWriteTable, 0x1E, {Password, NTable, Row, Field, Value}},
    {cmReadTable, 0x1F, {Password, NTable, Row, Field}, Tail::None, {Value}},
    {cmInitTable, 0x24, {Password}},
    {cmGetTableStruct, 0x2D, {Password, NTable}, Tail::None, {TableName, Row, Field}},
    {cmGetFieldStruct, kFieldStruct, {Password, NTable, Field}, Tail::None, {FieldName, FieldType}},
    {cmSetDecPoint, 0x20, {Password, DecPoint}},
    {cmOpenMoneyBox, 0x28, {Password, NBox}},
    {cmPrintBarkod, 0xC2, {Password, Barkod}},
};
// A table that ValidDialog rejects stops the build, which is why both arrays must stay constexpr.
static_assert(ValidDialog(kControls, kButtons));

struct TypeName {
  const char* code;
  const char* name;
};
// Codes are kept as text because they are matched against the record's text, without conversion to
// a number.
constexpr TypeName kTypeNames[] = {{"0", "BIN"}, {"1", "CHAR"}};

// The type is named from the type field as it holds it; the size field is
// dropped.
void ShowFieldStruct(DialogCore& dialog, int com, std::string rest) {
  // The hook compares the driver code, not the button's command number (137); other calls leave
  // the record untouched.
  if (com != kFieldStruct) return;
  Record& r = dialog.record();
  // Cleared first, so a code missing from the table leaves the name blank instead of keeping the
  // one from an earlier answer. Type "1" ends as CHAR.
  r.Set(FieldType1, "");
  for (const TypeName& t : kTypeNames) {
    if (r[FieldType] == t.code) r.Set(FieldType1, t.name);
  }
  // Each cut takes the next field off the front of rest, so these three must stay, in this order,
  // for the minimum to come next.
  CutField(rest);  // name
  CutField(rest);  // type
  CutField(rest);  // size
  r.Set(MinValue, CutField(rest));
  r.Set(MaxValue, CutField(rest));
  // Handed over last, once the type name and both limits are in the record.
  dialog.host().SetData(r);
}

constexpr DialogDecl kTableDialog{
    "Отчеты и таблицы", {0, 0, 80, 25}, kControls, kButtons, {.after_result = ShowFieldStruct}};

}  // namespace

const DialogDecl& TableDialog() { return kTableDialog; }

}  // namespace galmin::dialogs::table
