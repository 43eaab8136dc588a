// Text of the register: the device speaks code page 1251, paper and messages
// are UTF-8. Also the few layout helpers the printed documents share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frsim {

// UTF-8 text of the register's own (table names, printed words) to code page
// 1251; characters 1251 cannot hold become '?'.
std::string ToDevice(std::string_view utf8);
// Code page 1251 bytes to UTF-8; a byte 1251 leaves undefined becomes '?'.
std::string ToUtf8(std::string_view cp1251);

// Bytes up to the first zero byte.
std::string UntilZero(std::string_view bytes);

// A sum in the smallest unit, shown with the decimal point in force (0 or 2 places).
std::string FormatMoney(std::int64_t value, int decimals);
// A quantity in thousandths.
std::string FormatQuantity(std::int64_t thousandths);
// Left text and right text on one line of `width` characters (UTF-8 aware);
// an overlong left text is cut so the right text stays whole.
std::string Columns(std::string_view left, std::string_view right, int width);
// A label and its value: on one line when both fit whole, else the label
// (wrapped at the width) and then the value, right-aligned, on a line of its
// own; a value wider than the line takes more lines, the last one full.
std::vector<std::string> Labelled(std::string_view label, std::string_view value, int width);
std::string Centered(std::string_view text, int width);
// Double-width letters on text paper: a blank after every character.
std::string Wide(std::string_view text);
// Number of characters of a UTF-8 text.
int Width(std::string_view utf8);
// Zero-padded decimal.
std::string Digits(std::uint64_t value, int count);

}  // namespace frsim
