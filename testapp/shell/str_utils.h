// The test program's string and bit routines: fields of comma-separated
// result strings (a comma always ends a field in GetParam and CopyWhileDot;
// a slash means nothing there), number formatting and conversion, and the
// field escapes of the driver's parameter and result strings. Strings are
// code page 866 bytes of at most 255 characters; every result is cut there.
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

// A field's text as one field of a parameter string: a comma becomes "/,"
// and a slash "//", so the driver reads back exactly the text, which can
// neither end its field early nor join it to the next one.
std::string EscapeField(std::string_view text);
// Cuts the first field and its comma off the result string S and returns
// the field, with each "/," (a comma the driver wrote inside a text) read
// as a comma; any other slash stays as it is, as the driver writes it.
std::string CutField(std::string& S);

}  // namespace galmin::shell
