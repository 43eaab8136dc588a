/*
 * Decodes UTF-8 one sequence at a time and maps each code point through a short table of runs.
 */
#include "platform/text866.h"

#include <array>
#include <cstdint>

namespace kaldo::platform {
namespace {

// Code page 866 places the Cyrillic alphabet in three runs of code points.
struct Run {
  char32_t first;
  char32_t last;
  unsigned char to;
};
// The small letters need two runs because the code page has other characters at 0xB0 to 0xDF.
constexpr std::array<Run, 6> kRuns{{
    {U'А', U'Я', 0x80},
    {U'а', U'п', 0xA0},
    {U'р', U'я', 0xE0},
    {U'Ё', U'Ё', 0xF0},
    {U'ё', U'ё', 0xF1},
    {U'№', U'№', 0xFC},
}};

char ToCp866(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  for (const Run& run : kRuns) {
    // Б (U+0411) lies 1 after А, so it becomes 0x80 + 1 = 0x81.
    if (c >= run.first && c <= run.last) return static_cast<char>(run.to + (c - run.first));
  }
  return '?';
}

}  // namespace

std::string Cp866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The high bits of the lead byte give the length; 0 marks a byte that cannot start a sequence.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool whole = length != 0 && i + length <= utf8.size();
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Only one byte is skipped, so a cut-off E2 84 gives two "?" and a valid character right after
    // it is still read.
    if (!whole) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(ToCp866(c));
    i += length;
  }
  return out;
}

}  // namespace kaldo::platform
