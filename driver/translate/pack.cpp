/*
 * Splits a command's parameter text into fields and packs them as frame bytes. ConvertParamString
 * walks the layout, cutting one field at a time with CopyWhileDot and handing it to FillArray,
 * which goes through ParamNumber or DosToWin depending on the field's size. Bad numbers are not
 * reported: they pack as 0. The one piece of shared state is FieldSize, which a decoded 0x2E
 * answer sets, so that answer has to come before a 0x1E is packed.
 */
#include "translate/pack.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "translate/layouts.h"
#include "translate/text.h"

namespace kaldo::translate {
namespace {

constexpr RecodeRow kDosToWinRows[] = {
    {0x80, 0xAF, 0xC0},  // А to Я, а to п
    {0xE0, 0xEF, 0xF0},  // р to я
    {0xF0, 0xF0, 0xA8},  // Ё
    {0xF1, 0xF1, 0xB8},  // ё
    {0xFC, 0xFC, 0xB9},  // №
};
// Undoes kWinToDosRows of unpack.cpp row by row, so the two must change together or text written
// to the device reads back differently.
constexpr RecodeTable kDosToWin = BuildRecodeTable(kDosToWinRows);

// Every 64-bit value is exact in the format the numbers are read in.
static_assert(std::numeric_limits<long double>::digits >= 64);

// Large enough that any exponent beyond it puts the value out of range,
// small enough that accumulating it never overflows.
constexpr long kExponentCap = 100000;
// 10^19 exceeds every 64-bit value; below 0.1 everything rounds to 0.
constexpr long kMaxIntegerDigits = 19;

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns `i` itself when no digit stands there, which is how ParamNumber detects a missing digit
// run.
std::size_t SkipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// Expects a magnitude without sign: 2.5 gives 2, 3.5 gives 4.
long double RoundHalfToEven(long double magnitude) {
  const long double whole = std::floor(magnitude);
  const long double rest = magnitude - whole;
  if (rest > 0.5L) return whole + 1;
  if (rest < 0.5L) return whole;
  return std::fmod(whole, 2.0L) == 0 ? whole : whole + 1;
}

}  // namespace

std::string DosToWin(std::string_view s) { return Recode(s, kDosToWin); }

std::int64_t ParamNumber(std::string_view s) {
  s = s.substr(0, std::min(s.size(), kMaxStringLength));
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  const std::size_t intBegin = i;
  const std::size_t intEnd = SkipDigits(s, intBegin);
  // A digit must precede the point, so ".5" gives 0, and so does "5." below.
  if (intEnd == intBegin) return 0;
  std::size_t fracBegin = intEnd;
  std::size_t fracEnd = intEnd;
  i = intEnd;
  if (i < s.size() && s[i] == '.') {
    fracBegin = i + 1;
    fracEnd = SkipDigits(s, fracBegin);
    if (fracEnd == fracBegin) return 0;
    i = fracEnd;
  }
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponentNegative = s[i++] == '-';
    const std::size_t expEnd = SkipDigits(s, i);
    if (expEnd == i) return 0;
    for (; i < expEnd; ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), kExponentCap);
    if (exponentNegative) exponent = -exponent;
  }
  // Trailing blanks count as garbage too: "12 " gives 0.
  if (i != s.size()) return 0;

  // Decide the magnitude from the digits first, so that no exponent, however
  // large, makes the conversion slow: the value lies below 10^order.
  long order = 0;
  // "0012" has its first nonzero digit at 2 and ends at 4, so order is 2; "0.05" has one zero
  // after the point, so order is -1.
  if (const std::size_t lead = s.find_first_not_of('0', intBegin); lead < intEnd) {
    order = static_cast<long>(intEnd - lead) + exponent;
  } else if (const std::size_t fracLead = s.find_first_not_of('0', fracBegin); fracLead < fracEnd) {
    order = -static_cast<long>(fracLead - fracBegin) + exponent;
  } else {
    return 0;
  }
  // Order 19 must pass, since the largest signed 64-bit value has 19 digits; the exact range check
  // follows after rounding.
  if (order > kMaxIntegerDigits || order < 0) return 0;

  long double magnitude = 0;
  if (i == intEnd) {
    // Whole digits alone, the common case, are exact as they are: fewer
    // than 20 digits fit in 64 bits.
    std::uint64_t whole = 0;
    for (std::size_t d = intBegin; d < intEnd; ++d) whole = whole * 10 + static_cast<std::uint64_t>(s[d] - '0');
    magnitude = static_cast<long double>(whole);
  } else {
    const char* first = s.data() + intBegin;
    const char* last = s.data() + s.size();
    const auto [end, error] = std::from_chars(first, last, magnitude, std::chars_format::general);
    if (error != std::errc{} || end != last) return 0;
  }

  const long double rounded = RoundHalfToEven(magnitude);
  constexpr long double kTwoTo63 = 9223372036854775808.0L;
  // The negative range reaches one further than the positive, and 2^63 itself does not fit the
  // signed type, so it is answered before the cast.
  if (negative) {
    if (rounded > kTwoTo63) return 0;
    if (rounded == kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(rounded);
  }
  if (rounded >= kTwoTo63) return 0;
  return static_cast<std::int64_t>(rounded);
}

// For "a/,b,c" `Dest` becomes "a,b" and the result is 5, the position of the unescaped comma.
int CopyWhileDot(std::string_view Source, std::string& Dest) {
  Source = Source.substr(0, std::min(Source.size(), kMaxStringLength));
  Dest.clear();
  const int length = static_cast<int>(Source.size());
  int i = 1;
  while (i <= length && Source[static_cast<std::size_t>(i - 1)] != ',') {
    if (Source[static_cast<std::size_t>(i - 1)] == '/') {
      // A slash takes the next character literally; a final slash is dropped.
      if (i < length) {
        Dest += Source[static_cast<std::size_t>(i)];
        ++i;
      }
    } else {
      Dest += Source[static_cast<std::size_t>(i - 1)];
    }
    ++i;
  }
  return i;
}

void FillArray(DataArrayType& Data, std::uint8_t iBegin, std::uint8_t Num, std::string_view s) {
  if (Num <= 8) {
    const auto value = static_cast<std::uint64_t>(ParamNumber(s));
    // High bytes that do not fit are dropped without notice: 300 in one byte packs as 44, and -2
    // in two bytes as FE FF.
    for (int k = 0; k < Num; ++k) Data.Set(iBegin + k, static_cast<std::uint8_t>(value >> (8 * k)));
    return;
  }
  const std::string text = DosToWin(s);
  for (int k = 0; k < Num; ++k) {
    const auto at = static_cast<std::size_t>(k);
    Data.Set(iBegin + k, at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0);
  }
}

void ConvertParamString(std::string_view S, std::uint8_t Command, DataArrayType& Data) {
  Data.Set(1, Len[Command]);
  Data.Set(2, Command);
  if (!CanFrame(Command)) return;

  std::string_view rest = S.substr(0, std::min(S.size(), kMaxStringLength));
  std::string field;
  int position = kFirstParamPosition;
  const auto packNextField = [&](std::uint8_t size) {
    const auto taken = static_cast<std::size_t>(CopyWhileDot(rest, field));
    // The last field returns one more than the characters left, and remove_prefix must not go past
    // the end; later fields then read as empty and pack as zeros.
    rest.remove_prefix(std::min(taken, rest.size()));
    FillArray(Data, static_cast<std::uint8_t>(position), size, field);
    position += size;
  };
  for (const std::uint8_t size : ParamLayout(Command)) packNextField(size);
  if (Command == kWriteTableField) {
    packNextField(FieldSize);
    // Replaces the 255 mark set above: a FieldSize of 4 gives 1 + 8 + 4 = 13. CanFrame has already
    // ensured the sum fits a byte.
    Data.Set(1, static_cast<std::uint8_t>(1 + SumOfSizes(Command_1E1) + FieldSize));
  }
}

}  // namespace kaldo::translate
