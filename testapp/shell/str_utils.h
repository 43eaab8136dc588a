// The test program's string and bit routines: fields of comma-separated
// result strings (a comma always ends a field here; a slash means nothing),
// number formatting and conversion. Strings are code page 866 bytes of at
// most 255 characters; every result is cut there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace galmin::shell {

inline constexpr std::size_t kMaxString = 255;

// Field N (from 1) of S; empty when S has fewer fields or N < 1.
std::string GetParam(std::string_view S, std::int16_t N);
// Dest := Source before its first comma; the comma's position (from 1), or
// Length(Source) + 1 when there is none.
int CopyWhileDot(std::string_view Source, std::string& Dest);
// Fields N, N+1, N+2, each at least two digits, joined by "." or ":".
std::string GetDateParam(std::string_view S, std::int16_t N);
std::string GetTimeParam(std::string_view S, std::int16_t N);
std::string IntToStr(std::int32_t I);
std::string IntToStrW(std::int16_t Value, std::int16_t Width);
// "0" in front until S is at least Width long; longer text is kept whole.
std::string Add0(std::string_view S, std::int16_t Width);
std::string StringOfChar(char C, std::int16_t Len);
// Decimal (or "$" hexadecimal) text that converts entirely, else 0; the low
// 16 bits of the value.
std::int16_t StrToInt(std::string_view S);
std::string hex(std::uint8_t b);
// 0 for a character that is not a hexadecimal digit.
std::uint8_t HexToInt(char Hex);

// Cuts the first field and its comma off S and returns the field.
std::string CutField(std::string& S);

}  // namespace galmin::shell
