/*
 * Compares the start-up helpers with exact results: the interrupt vector read from an argument,
 * the success line that reports it, and the splash box. The texts are compared as code page 866
 * bytes, so one character of the wrong alphabet or width fails a test.
 */
#include "core/startup.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/wire_client.h"

namespace kaldo::core {
namespace {

using kaldo_test::Hex;

TEST(ParseVector, TwoHexadecimalDigitsExactly) {
  struct Case {
    const char* arg;
    std::optional<std::uint8_t> vector;
  };
  // Both cases of letters count, but a missing digit, a third digit or a leading blank gives
  // nullopt instead of a partial value.
  const Case cases[] = {
      {"60", 0x60}, {"a0", 0xA0}, {"A0", 0xA0}, {"00", 0x00}, {"fF", 0xFF}, {"6", std::nullopt},
      {"6G", std::nullopt}, {"600", std::nullopt}, {"", std::nullopt}, {"g6", std::nullopt}, {" 6", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVector(c.arg), c.vector) << c.arg;
}

TEST(HexToInt, DigitsAndLettersOfBothCases) {
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(HexToInt(c), c - '0');
  for (char c = 'a'; c <= 'f'; ++c) EXPECT_EQ(HexToInt(c), c - 'a' + 10);
  for (char c = 'A'; c <= 'F'; ++c) EXPECT_EQ(HexToInt(c), c - 'A' + 10);
  // These are the neighbours of the accepted ranges, such as '/' before '0' and ':' after '9',
  // then the zero byte and a byte above 0x7F, which is negative where char is signed.
  for (char c : {'g', 'G', '/', ':', '@', '`', '\0', '\xC9'}) EXPECT_FALSE(HexToInt(c).has_value());
}

TEST(SuccessLine, EndsInALatinPAndTheVector) {
  const std::string line = SuccessLine(0xA0);
  EXPECT_EQ(line, platform::Cp866("Драйвер успешно установлен. Векто") + "p: 0xA0") << Hex(line);
}

TEST(SplashScreen, EightLinesOfABoxAt13Blanks) {
  const std::vector<std::string> lines = SplashLines();
  // Stops the test here if the count is wrong, since the checks below index up to lines[7].
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 66u) << Hex(line);
    EXPECT_EQ(line.substr(0, 13), std::string(13, ' '));
  }
  EXPECT_EQ(lines[0], std::string(13, ' ') + "\xC9" + std::string(51, '\xCD') + "\xBB");
  EXPECT_EQ(lines[7], std::string(13, ' ') + "\xC8" + std::string(51, '\xCD') + "\xBC");
  const std::string title = platform::Cp866("Драйвер ФР, версия 2.5");
  // 14 blanks, 22 characters of title and 15 blanks fill the 51 columns between the borders.
  EXPECT_EQ(lines[1], std::string(13, ' ') + "\xBA" + std::string(14, ' ') + title + std::string(15, ' ') + "\xBA");
  EXPECT_EQ(lines[2], std::string(13, ' ') + "\xBA" + std::string(51, ' ') + "\xBA");
  for (std::size_t i = 3; i <= 6; ++i) {
    EXPECT_EQ(lines[i][13], '\xBA');
    EXPECT_EQ(lines[i][65], '\xBA');
    EXPECT_NE(lines[i].find(": "), std::string::npos) << Hex(lines[i]);
    EXPECT_EQ(lines[i].find('?'), std::string::npos) << "a character without a place in 866";
  }
}

}  // namespace
}  // namespace kaldo::core
