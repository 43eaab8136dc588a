/*
 * Reads the two-digit hexadecimal vector and builds the start-up texts, converting them to code
 * page 866 before they are measured or written. ParseVector takes its digits through HexToInt, and
 * both give nothing on bad input, leaving the reaction to the caller. SplashLines composes the
 * whole box in memory from Padded and Framed; ShowSplashScreen then clears the console and writes
 * it line by line.
 */
#include "core/startup.h"

#include "support/utils.h"

namespace kaldo::core {
namespace {

using platform::Cp866;

constexpr int kSplashIndent = 13;
constexpr int kSplashInner = 51;  // the box is 53 wide with its two sides

// Code page 866 double-line frame.
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';

// Label and value of the contact lines: ours, naming no real company.
struct ContactLine {
  std::string_view label;
  std::string_view value;
};
constexpr ContactLine kContacts[] = {
    {"Разработчик", "Мастерская Калдо, г. Энск, 2026"},
    {"Телефоны", "+7 (000) 000-00-00, 000-00-01"},
    {"Сайт", "www.kaldo.example"},
    {"E-mail", "support@kaldo.example"},
};

std::string Framed(char left, const std::string& inner, char right) {
  return std::string(kSplashIndent, ' ') + left + inner + right;
}

// The text must already be in code page 866, where one byte is one column. resize fills a short
// line with blanks and cuts one longer than 51 bytes, so the right side stays aligned either way.
std::string Padded(const std::string& text, int left) {
  std::string inner = std::string(static_cast<std::size_t>(left), ' ') + text;
  inner.resize(kSplashInner, ' ');
  return Framed(kVertical, inner, kVertical);
}

}  // namespace

std::optional<std::uint8_t> HexToInt(char Hex) {
  if (Hex >= '0' && Hex <= '9') return static_cast<std::uint8_t>(Hex - '0');
  if (Hex >= 'A' && Hex <= 'F') return static_cast<std::uint8_t>(Hex - 'A' + 10);
  if (Hex >= 'a' && Hex <= 'f') return static_cast<std::uint8_t>(Hex - 'a' + 10);
  return std::nullopt;
}

std::optional<std::uint8_t> ParseVector(std::string_view a) {
  if (a.size() != 2) return std::nullopt;
  const auto high = HexToInt(a[0]);
  const auto low = HexToInt(a[1]);
  if (!high || !low) return std::nullopt;
  // Both digits are 0 to 15, so the largest result is 16 * 15 + 15 = 255 and the cast loses
  // nothing; "1b" gives 16 * 1 + 11 = 27.
  return static_cast<std::uint8_t>(16 * *high + *low);
}

int ErrorRun(platform::Console& console) {
  console.WriteLine(Cp866("Ошибка в параметрах"));
  return 0;
}

std::vector<std::string> SplashLines() {
  const std::string title = Cp866("Драйвер ФР, версия 2.5");
  std::vector<std::string> lines;
  lines.push_back(Framed(kTopLeft, std::string(kSplashInner, kHorizontal), kTopRight));
  // The converted title is 22 bytes, so (51 - 22) / 2 puts 14 blanks on its left and resize leaves
  // 15 on its right.
  lines.push_back(Padded(title, (kSplashInner - static_cast<int>(title.size())) / 2));
  lines.push_back(Padded("", 0));
  for (const ContactLine& c : kContacts) {
    lines.push_back(Padded(Cp866(std::string(c.label) + ": " + std::string(c.value)), 2));
  }
  lines.push_back(Framed(kBottomLeft, std::string(kSplashInner, kHorizontal), kBottomRight));
  return lines;
}

void ShowSplashScreen(platform::Console& console) {
  console.ClearScreen();
  for (const std::string& line : SplashLines()) console.WriteLine(line);
}

std::string SuccessLine(std::uint8_t vector) {
  return Cp866("Драйвер успешно установлен. Вектоp: 0x") + support::IntToHex(vector, 2);
}

}  // namespace kaldo::core
