// 866 bytes at the terminal edge: every byte has one screen character and
// comes back as itself; control bytes never reach the terminal as controls.
#include "shell/text866.h"

#include <gtest/gtest.h>

#include "shell/widgets.h"
#include "support/wire_client.h"

namespace galmin::shell {
namespace {

TEST(Text866, EveryByteIsShownVisiblyAndReadBackAsItself) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::wstring screen = ToScreen(all);
  ASSERT_EQ(screen.size(), all.size());
  for (const wchar_t c : screen) {
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << std::hex << int(c);
  }
  EXPECT_EQ(kaldo_test::Hex(FromScreen(screen)), kaldo_test::Hex(all));
  EXPECT_EQ(ToScreen(kaldo_test::To866("Ошибок нет, №5 Ёё")), L"Ошибок нет, №5 Ёё");
}

TEST(Text866, RefusesTypedCharactersWithoutAn866Form) {
  EXPECT_EQ(TypedTo866(L'Ж'), std::optional<char>(kaldo_test::To866("Ж")[0]));
  EXPECT_EQ(TypedTo866(L'7'), std::optional<char>('7'));
  for (const wchar_t c : {L'€', L'ä', L'\t', L'\x1b', L'\x7f'}) EXPECT_EQ(TypedTo866(c), std::nullopt) << int(c);
  EXPECT_EQ(Cp866("Цена €"), kaldo_test::To866("Цена ") + "???");
}

TEST(WidgetEdge, MapsSpecBoundsInOnePlace) {
  // A two-row button is one row plus its shadow; an input line keeps its cells.
  const finalcut::FRect button = ControlGeometry(Kind::Button, {41, 2, 78, 4});
  EXPECT_EQ(button.getX(), 41);
  EXPECT_EQ(button.getY(), 2);
  EXPECT_EQ(button.getWidth(), 36u);
  EXPECT_EQ(button.getHeight(), 1u);
  const finalcut::FRect input = ControlGeometry(Kind::Input, {13, 2, 23, 3});
  EXPECT_EQ(input.getX(), 13);
  EXPECT_EQ(input.getWidth(), 10u);
  EXPECT_EQ(input.getHeight(), 1u);
  // A dialog gains the row under its title bar where the screen has room.
  const finalcut::FRect full = DialogGeometry({0, 0, 80, 25}, 25);
  EXPECT_EQ(full.getY(), 1);
  EXPECT_EQ(full.getHeight(), 25u);
  const finalcut::FRect box = DialogGeometry({19, 6, 58, 16}, 25);
  EXPECT_EQ(box.getX(), 20);
  EXPECT_EQ(box.getY(), 7);
  EXPECT_EQ(box.getWidth(), 39u);
  EXPECT_EQ(box.getHeight(), 11u);
}

TEST(WidgetEdge, TurnsTildesIntoTheHotKeyMark) {
  EXPECT_EQ(Caption("В~ы~ход"), finalcut::FString{L"В&ыход"});
  EXPECT_EQ(Caption("O~k~"), finalcut::FString{L"O&k"});
  EXPECT_EQ(Caption("Гудок"), finalcut::FString{L"Гудок"});
}

TEST(WidgetEdge, PlacesACaptionWholeWhereItFitsAfterOneBlank) {
  struct Case {
    std::size_t width, length;
    CaptionPlace place;
  };
  // Faces of the dialogs' buttons: 24 cells less the shadow's column, 18 less it.
  const Case cases[] = {
      {23, 13, {5, 13}},  // "Общее гашение", centred
      {23, 21, {2, 21}},  // "Сут. отчет с гашением"
      {23, 22, {1, 22}},  // "Сут. отчет без гашения": one blank, then the caption to the last cell
      {23, 30, {1, 22}},  // too long: cut, nothing added
      {17, 2, {8, 2}},    // "Ok"
      {6, 0, {3, 0}},     // the empty caption of the flags button
      {1, 4, {0, 0}},
  };
  for (const Case& c : cases) {
    const CaptionPlace got = PlaceCaption(c.width, c.length);
    EXPECT_EQ(got.column, c.place.column) << c.width << " " << c.length;
    EXPECT_EQ(got.shown, c.place.shown) << c.width << " " << c.length;
  }
}

TEST(WidgetEdge, StaticTextBreaksAtBlanksInsideItsBoundsAndAddsNothing) {
  using Rows = std::vector<std::wstring>;
  struct Case {
    std::wstring text;
    std::size_t width, height;
    Rows rows;
  };
  const Case cases[] = {
      // A row of the flags dialog: the last whole word that fits ends the row.
      {L"Подклад. док. под датчиком контр. ленты", 35, 1, {L"Подклад. док. под датчиком контр."}},
      {L"Подклад. док. под датчиком контр. ленты", 35, 2, {L"Подклад. док. под датчиком контр.", L"ленты"}},
      {L"Полож. рычага термогол.контр. ленты", 35, 1, {L"Полож. рычага термогол.контр. ленты"}},
      // The about box's first line: its centring blanks are its own.
      {L"    Тест драйвера ФР    ", 25, 2, {L"    Тест драйвера ФР    ", L""}},
      {L"абвгдежз", 5, 2, {L"абвгд", L"ежз"}},
      {L"ab\ncd ef", 10, 3, {L"ab", L"cd ef", L""}},
      {L"Пароль", 0, 1, {L""}},
  };
  for (const Case& c : cases) EXPECT_EQ(StaticTextRows(c.text, c.width, c.height), c.rows) << c.width;
}

}  // namespace
}  // namespace galmin::shell
