/*
 * Picks fields out of comma-separated strings, and formats and parses numbers. The date and time
 * getters share Triple, which reads each part with GetParam and pads it with Add0. EscapeField and
 * CutField follow a different rule from GetParam: for them a slash before a comma matters.
 */
#include "shell/str_utils.h"

#include <algorithm>
#include <cstdint>

namespace galmin::shell {
namespace {

std::string Capped(std::string s) {
  if (s.size() > kMaxString) s.resize(kMaxString);
  return s;
}

// A missing field comes out as "00", since Add0 pads the empty string. From "7,5,3,24" with N = 2
// and a dot this makes "05.03.24". The sum is kept in an int because N + k may pass INT16_MAX,
// where a cast would wrap to a negative field number.
std::string Triple(std::string_view S, std::int16_t N, char separator) {
  std::string out;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) out += separator;
    const int n = N + k;
    out += Add0(n > INT16_MAX ? std::string() : GetParam(S, static_cast<std::int16_t>(n)), 2);
  }
  return Capped(out);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// For "a,b,c" and N = 2 the first comma opens the field, "b" is taken, and the second comma ends
// the loop. With N below 1 neither comparison can match, so the result is empty.
std::string GetParam(std::string_view S, std::int16_t N) {
  std::string result;
  int commas = 0;
  for (const char c : S.substr(0, std::min(S.size(), kMaxString))) {
    if (c == ',') {
      if (++commas == N) break;
    } else if (commas == N - 1) {
      result += c;
    }
  }
  return result;
}

int CopyWhileDot(std::string_view Source, std::string& Dest) {
  Source = Source.substr(0, std::min(Source.size(), kMaxString));
  const std::size_t comma = Source.find(',');
  Dest = std::string(Source.substr(0, comma));
  return static_cast<int>(comma == std::string_view::npos ? Source.size() : comma) + 1;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ',' || c == '/') out += '/';
    out += c;
  }
  return out;
}

// "a/,b,c" returns "a,b" and leaves "c" in S. This does not undo EscapeField in full: "a//b" comes
// back with both slashes.
std::string CutField(std::string& S) {
  std::string field;
  std::size_t i = 0;
  for (; i < S.size() && S[i] != ','; ++i) {
    if (S[i] == '/' && i + 1 < S.size() && S[i + 1] == ',') ++i;
    field += S[i];
  }
  S.erase(0, std::min(i + 1, S.size()));
  return field;
}

std::string GetDateParam(std::string_view S, std::int16_t N) { return Triple(S, N, '.'); }
std::string GetTimeParam(std::string_view S, std::int16_t N) { return Triple(S, N, ':'); }

std::string IntToStr(std::int32_t I) { return std::to_string(I); }

std::string IntToStrW(std::int16_t Value, std::int16_t Width) { return Add0(IntToStr(Value), Width); }

std::string Add0(std::string_view S, std::int16_t Width) {
  std::string out(S);
  // Clamped before use as a size, because a negative Width would turn into a huge one.
  const auto width = static_cast<std::size_t>(std::clamp<int>(Width, 0, static_cast<int>(kMaxString)));
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return Capped(out);
}

std::string StringOfChar(char C, std::int16_t Len) {
  return std::string(static_cast<std::size_t>(std::clamp<int>(Len, 0, static_cast<int>(kMaxString))), C);
}

// Accepts leading blanks, then a sign, then "$", in that order; a trailing blank makes the result
// 0. "-$10" gives -16, "$FFFF" gives -1 and "40000" wraps to -25536.
std::int16_t StrToInt(std::string_view S) {
  std::size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  int base = 10;
  if (i < S.size() && S[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == S.size()) return 0;
  std::uint16_t value = 0;  // wraps: only the low 16 bits are kept
  for (; i < S.size(); ++i) {
    const int digit = HexDigit(S[i]);
    if (digit < 0 || digit >= base) return 0;
    value = static_cast<std::uint16_t>(value * base + digit);
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

std::string hex(std::uint8_t b) {
  static constexpr char h[] = "0123456789ABCDEF";
  return {h[b / 16], h[b % 16]};
}

std::uint8_t HexToInt(char Hex) {
  const int digit = HexDigit(Hex);
  return static_cast<std::uint8_t>(digit < 0 ? 0 : digit);
}

}  // namespace galmin::shell
