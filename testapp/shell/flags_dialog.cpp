/*
 * Builds the flags dialog from two constant tables and fills it from two status words. kControls
 * places the captions and input lines, while kRows says which bit of which word feeds each line
 * and which text stands for either state. UpdatePage walks kRows and puts the chosen texts into a
 * Record laid out by kControls, so the two tables meet only through the FlagsField values. Showing
 * the dialog is left to the host.
 */
#include "shell/flags_dialog.h"

#include "shell/byte_util.h"
#include "shell/text866.h"

namespace galmin::shell {
namespace {

// The number after an input line's rectangle is the length of the longest text kRows can put
// there, and the rectangle is two cells wider: 8 for "2 разряд", in columns 38 up to 48. A longer
// text in kRows needs both raised.
constexpr Control kControls[] = {
    Label({20, 1, 30, 2}, "Флаги ФР"),
    Label({2, 2, 37, 3}, "Рулон контр. ленты"),
    InputLine({38, 2, 44, 3}, 4, Str0),
    Label({2, 3, 37, 4}, "Рулон чек. ленты"),
    InputLine({38, 3, 44, 4}, 4, Str1),
    Label({2, 4, 37, 5}, "Устан. подклад. док."),
    InputLine({38, 4, 43, 5}, 3, Str2),
    Label({2, 5, 37, 6}, "Подклад. док. под датчиком контр. ленты"),
    InputLine({38, 5, 43, 6}, 3, Str3),
    Label({2, 6, 37, 7}, "Положение дес. точки"),
    InputLine({38, 6, 48, 7}, 8, Str4),
    Label({2, 7, 37, 8}, "Эл. контр. защищенная лента"),
    InputLine({38, 7, 44, 8}, 4, Str5),
    Label({2, 8, 37, 9}, "Оптич. датчик контр. ленты"),
    InputLine({38, 8, 44, 9}, 4, Str6),
    Label({2, 9, 37, 10}, "Оптич. датчик чек. ленты"),
    InputLine({38, 9, 44, 10}, 4, Str7),
    Label({2, 10, 37, 11}, "Полож. рычага термогол.контр. ленты"),
    InputLine({38, 10, 46, 11}, 6, Str8),
    Label({2, 11, 37, 12}, "Полож. рычага термогол.чек. ленты"),
    InputLine({38, 11, 46, 12}, 6, Str9),
    Label({2, 12, 37, 13}, "Состояние крышки корпуса ФР"),
    InputLine({38, 12, 47, 13}, 7, Str10),
    Label({20, 14, 30, 15}, "Флаги ФП"),
    Label({2, 15, 37, 16}, "Наличие ФП1"),
    InputLine({38, 15, 44, 16}, 4, Str20),
    Label({2, 16, 37, 17}, "Наличие ФП2"),
    InputLine({38, 16, 44, 17}, 4, Str21),
    Label({2, 18, 37, 19}, "Переполнение ФП"),
    InputLine({38, 18, 44, 19}, 4, Str23),
    Label({2, 19, 37, 20}, "Сост. резервной батареи"),
    InputLine({38, 19, 44, 20}, 4, Str24),
};
static_assert(ValidDialog(kControls, {}));

constexpr DialogDecl kFlagsDialog{"Флаги", {15, 2, 64, 23}, kControls, {}, {}, Handling::None};

enum class Word : std::uint8_t { Device, FiscalMemory };

struct FlagRow {
  FlagsField field;
  Word word;
  std::int16_t bit;
  const char* set;
  const char* clear;
};

// The bit is given outright because a field's value need not match it: Str23 has the value 13 but
// reads bit 3. Bit 2 of the fiscal memory word has no row.
constexpr FlagRow kRows[] = {
    {Str0, Word::Device, 0, "есть", "нет"},
    {Str1, Word::Device, 1, "есть", "нет"},
    {Str2, Word::Device, 2, "да", "нет"},
    {Str3, Word::Device, 3, "да", "нет"},
    {Str4, Word::Device, 4, "2 разряд", "0 разряд"},
    {Str5, Word::Device, 5, "есть", "нет"},
    {Str6, Word::Device, 6, "есть", "нет"},
    {Str7, Word::Device, 7, "есть", "нет"},
    {Str8, Word::Device, 8, "опущен", "поднят"},
    {Str9, Word::Device, 9, "опущен", "поднят"},
    {Str10, Word::Device, 10, "поднята", "опущена"},
    {Str20, Word::FiscalMemory, 0, "есть", "нет"},
    {Str21, Word::FiscalMemory, 1, "есть", "нет"},
    {Str23, Word::FiscalMemory, 3, "есть", "нет"},
    {Str24, Word::FiscalMemory, 4, "<80%", ">80%"},
};

}  // namespace

const DialogDecl& FlagsDialog() { return kFlagsDialog; }

Record UpdatePage(std::int16_t F, std::int16_t P) {
  Record record(kControls);
  for (const FlagRow& row : kRows) {
    const bool set = TestBit(row.word == Word::Device ? F : P, row.bit);
    // The tables hold UTF-8 literals, so the text is converted to 866 bytes on its way into the
    // record.
    record.Set(row.field, Cp866(set ? row.set : row.clear));
  }
  return record;
}

void ShowFlagsDlg(DialogHost& parent, std::int16_t F, std::int16_t P) { parent.ShowFlags(F, P); }

}  // namespace galmin::shell
