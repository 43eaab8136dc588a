// The device search on a terminal: progress in place, found devices below the
// heading, and the cursor shown again at the end.
#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

// The screen that the escape sequences the driver uses draw: clear and home,
// cursor up, down and to a column, CR, LF and UTF-8 text.
std::vector<std::u32string> Render(const std::string& bytes, bool& cursor_shown_last) {
  std::vector<std::u32string> screen(1);
  std::size_t row = 0, col = 0;
  // Ends true only if the last show or hide sequence is a show and nothing but CR, LF or other
  // escapes follows it.
  cursor_shown_last = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      std::string arg;
      while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == '?')) arg += bytes[j++];
      const char op = j < bytes.size() ? bytes[j] : '\0';
      // A missing count means 1. The private "?25" also takes 1, since std::stoi would throw on
      // the question mark.
      const int n = arg.empty() || arg[0] == '?' ? 1 : std::stoi(arg);
      if (op == 'J') screen.assign(1, U"");
      if (op == 'H') row = col = 0;
      // The row is unsigned, so the step is capped at the current row: going up 5 from row 2 stops
      // at row 0 and does not wrap.
      if (op == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(n));
      if (op == 'B') row += static_cast<std::size_t>(n);
      if (op == 'G') col = static_cast<std::size_t>(n - 1);
      if (op == 'h' || op == 'l') cursor_shown_last = arg == "?25" && op == 'h';
      // In a sequence cut off by the end of the output j is already bytes.size(), so this ends the
      // loop.
      i = j + 1;
      continue;
    }
    cursor_shown_last = cursor_shown_last && (c == '\r' || c == '\n');
    if (c == '\r') {
      col = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      // The column stays as it is; only CR or a column sequence takes it back to the left edge.
      ++row;
      ++i;
      continue;
    }
    // One UTF-8 character.
    char32_t ch = c;
    std::size_t len = 1;
    // The lead byte gives the top bits and the length: for D0 9F, 0x10 shifted by 6 plus 0x1F is
    // U+041F, "П".
    if (c >= 0xF0) ch = c & 0x07, len = 4;
    else if (c >= 0xE0) ch = c & 0x0F, len = 3;
    else if (c >= 0xC0) ch = c & 0x1F, len = 2;
    for (std::size_t k = 1; k < len && i + k < bytes.size(); ++k) ch = (ch << 6) | (bytes[i + k] & 0x3F);
    i += len;
    // Rows come into being only when something is printed on them, so moving the cursor down adds
    // none.
    if (screen.size() <= row) screen.resize(row + 1);
    std::u32string& line = screen[row];
    // Columns skipped over become spaces. Existing text is overwritten cell by cell, so the tail
    // of a longer old line stays visible.
    if (line.size() <= col) line.resize(col + 1, U' ');
    line[col++] = ch;
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

TEST_F(KaldoTest, OnATerminalTheSearchWritesInPlaceAndShowsTheCursorAgain) {
  using R = kaldo_test::PtyRule;
  kaldo_test::PtyDevice device({R::OnByte(0x05).Answer({0x15}),
                                R::OnFrame().Answer(kaldo_test::Join({{0x06}, kaldo_test::Frame({0xFC, 0x00})}))});
  // The device is the second entry, hence COM 2 in the expected text.
  MapPorts({"", device.path()});
  ChildProcess p;
  ASSERT_TRUE(p.StartOnTerminal(KALDO_PATH, {"search"}, dir_.path(), Env()));
  EXPECT_EQ(p.Wait(60s), std::optional<int>(0));
  bool cursor_shown_last = false;
  const std::vector<std::u32string> screen = Render(p.Out(), cursor_shown_last);
  const std::vector<std::u32string> expected = {
      U"Поиск устройства: порт COM 4 скорость 6",
      U"Обнаружено устройство: порт COM 2, скорость 0",
      U"Поиск закончен.",
  };
  // The whole screen is compared, so progress written on new rows instead of in place would fail
  // here.
  EXPECT_EQ(screen, expected) << p.Out();
  EXPECT_TRUE(cursor_shown_last);
}

}  // namespace
}  // namespace kaldo_e2e
