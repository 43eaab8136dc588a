// Answer unpacking: the device's answer frame becomes the result string a
// client reads. Field 1 is the echoed command code and field 2 the device's
// error code, each as two upper-case hex digits; then, when the answer holds
// more than the two codes, one comma-separated field per answer field by the
// layout of the echoed code (or its own rule): numbers in decimal, texts in
// code page 866 with every comma written "/,". At most 255 characters, never
// a zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "translate/data_array.h"

namespace kaldo::translate {

// Decodes the answer in `Data` (position 1 its length). The command code at
// position 2 selects the decoding; `Command`, the code that was sent, is not
// used. Positions after the answer's last byte read as 0, so nothing left
// from the command frame shows through. An answer to 0x2E sets `FieldSize`.
void ConvertResultString(const DataArrayType& Data, std::uint8_t Command, std::string& ResultStr);

// The field of `num` bytes at position `start`: for `num` up to 8 a
// little-endian number in decimal (signed for 8 bytes, unsigned otherwise),
// for 9 and more text up to its first zero byte, commas written "/,",
// converted to code page 866 and cut to 255 characters.
std::string ConvertMByteToStr(const DataArrayType& Data, int start, int num);

// Code page 1251 to code page 866 for the Cyrillic letters, Ё, ё and №;
// every other byte is kept.
std::string WinToDos(std::string_view s);

// Two upper-case hex digits, high nibble first.
std::string hex(std::uint8_t b);

}  // namespace kaldo::translate
