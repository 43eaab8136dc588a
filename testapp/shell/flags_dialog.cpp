/*
 * Shows two flag words as texts in a dialog. UpdatePage goes through kRows, tests one bit for each
 * row and puts one of its two texts into the row's field. FlagsDialog supplies the layout for that
 * record; both rest on kControls, so field numbers and capacities agree. ShowFlagsDlg hands the
 * words to the host, and DialogView's ShowFlags joins the record and the dialog.
 */
#include "shell/flags_dialog.h"

#include "shell/byte_util.h"
#include "shell/text866.h"

namespace galmin::shell {
namespace {

// Each maximum length must hold the longer text of its row in kRows, or Record::Set cuts it: "2
// разряд" needs all 8 of Str4.
constexpr Control kControls[] = {
    Label({22, 1, 32, 2}, "Флаги ФР"),
    Label({2, 2, 41, 3}, "Рулон контр. ленты"),
    InputLine({42, 2, 48, 3}, 4, Str0),
    Label({2, 3, 41, 4}, "Рулон чек. ленты"),
    InputLine({42, 3, 48, 4}, 4, Str1),
    Label({2, 4, 41, 5}, "Устан. подклад. док."),
    InputLine({42, 4, 47, 5}, 3, Str2),
    Label({2, 5, 41, 6}, "Подклад. док. под датчиком контр. ленты"),
    InputLine({42, 5, 47, 6}, 3, Str3),
    Label({2, 6, 41, 7}, "Положение дес. точки"),
    InputLine({42, 6, 52, 7}, 8, Str4),
    Label({2, 7, 41, 8}, "Эл. контр. защищенная лента"),
    InputLine({42, 7, 48, 8}, 4, Str5),
    Label({2, 8, 41, 9}, "Оптич. датчик контр. ленты"),
    InputLine({42, 8, 48, 9}, 4, Str6),
    Label({2, 9, 41, 10}, "Оптич. датчик чек. ленты"),
    InputLine({42, 9, 48, 10}, 4, Str7),
    Label({2, 10, 41, 11}, "Полож. рычага термогол.контр. ленты"),
    InputLine({42, 10, 50, 11}, 6, Str8),
    Label({2, 11, 41, 12}, "Полож. рычага термогол.чек. ленты"),
    InputLine({42, 11, 50, 12}, 6, Str9),
    Label({2, 12, 41, 13}, "Состояние крышки корпуса ФР"),
    InputLine({42, 12, 51, 13}, 7, Str10),
    Label({22, 14, 32, 15}, "Флаги ФП"),
    Label({2, 15, 41, 16}, "Наличие ФП1"),
    InputLine({42, 15, 48, 16}, 4, Str20),
    Label({2, 16, 41, 17}, "Наличие ФП2"),
    InputLine({42, 16, 48, 17}, 4, Str21),
    Label({2, 18, 41, 19}, "Переполнение ФП"),
    InputLine({42, 18, 48, 19}, 4, Str23),
    Label({2, 19, 41, 20}, "Сост. резервной батареи"),
    InputLine({42, 19, 48, 20}, 4, Str24),
};
// Forces the enum to run without gaps despite its names: Str0 to Str10 are 0 to 10, so Str20 must
// be 11 and Str24 must be 14.
static_assert(ValidDialog(kControls, {}));

// Four columns wider than the Part's box, so that its longest label shows whole.
constexpr DialogDecl kFlagsDialog{"Флаги", {13, 2, 66, 23}, kControls, {}, {}, Handling::None};

enum class Word : std::uint8_t { Device, FiscalMemory };

struct FlagRow {
  FlagsField field;
  Word word;
  std::int16_t bit;
  const char* set;
  const char* clear;
};

// A field without a row here would stay blank. Bit 2 of the second word has no row and is not
// shown.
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

// The reference stays valid for the whole run, as DialogCore needs, since it keeps a reference to
// its declaration.
const DialogDecl& FlagsDialog() { return kFlagsDialog; }

Record UpdatePage(std::int16_t F, std::int16_t P) {
  Record record(kControls);
  for (const FlagRow& row : kRows) {
    // With bit 4 of F set and P zero, Str4 shows "2 разряд" and Str24 shows ">80%".
    const bool set = TestBit(row.word == Word::Device ? F : P, row.bit);
    record.Set(row.field, Cp866(set ? row.set : row.clear));
  }
  return record;
}

void ShowFlagsDlg(DialogHost& parent, std::int16_t F, std::int16_t P) { parent.ShowFlags(F, P); }

}  // namespace galmin::shell
