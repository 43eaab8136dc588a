// Formatting and small utilities shared by the log, the INI reader, the port
// settings and start-up: numbers, dates, upper-casing, trimming, file
// existence and English texts for DOS and runtime I/O error codes. Strings are
// bytes (code page 866 text); none of these routines keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kaldo::support {

inline constexpr std::string_view HexDigits = "0123456789ABCDEF";

// Decimal, "-" for negatives.
std::string IntToStr(std::int32_t I);
// Decimal left-padded with "0" to at least Width characters; a negative value
// keeps its sign in front of the zeros ("-07").
std::string IntToStrW(std::int16_t Value, std::int16_t Width);
// The current local date and time as DD.MM.YYYY HH:MM:SS.0hh.
std::string GetStrDateTime();
std::string FormatDateTime(const platform::LocalDateTime& t);
// Upper-case hexadecimal of Value as unsigned 16-bit, at least Digits digits
// (at most 255).
std::string IntToHex(std::int16_t Value, std::int16_t Digits);

// Integer syntax: optional leading spaces, optional "+" or "-", then decimal
// digits or "$" and hexadecimal digits, nothing after. A decimal number must
// lie in the result's range; a "$" number may use all the result's bits and is
// read as their two's-complement value ("$FFFF" is -1 as 16 bits). Anything
// else is invalid.
std::optional<std::int32_t> ParseInt32(std::string_view S);
std::optional<std::int16_t> ParseInt16(std::string_view S);
// 0 when S is not a valid number.
std::int16_t StrToInt(std::string_view S);

// Latin a-z to A-Z; every other byte, Cyrillic included, unchanged.
std::string Uppercase(std::string_view s);
// Uppercase(a) == Uppercase(b), without making either.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// Leading and trailing 0x00, space and 0xFF removed (tab kept).
std::string Despace(std::string_view s);
// Exactly four upper-case hexadecimal digits.
std::string Hex4(std::uint16_t w);
// True when a directory search finds a non-directory entry of that name.
bool FileExists(const std::string& FileName);
// The error text for Erc, followed by " : " and FileName when it is not empty.
std::string IOError(std::int16_t Erc, std::string_view FileName);

}  // namespace kaldo::support
