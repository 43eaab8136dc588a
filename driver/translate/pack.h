// Parameter packing: a client's comma-separated text parameters become the
// command frame of one device command, by the command's parameter layout.
//
// Syntax: fields separated by commas; a slash makes the next character part
// of the field ("/," a comma, "//" a slash; a final slash is dropped); fields
// beyond the layout are ignored and missing ones are empty. A field of 1 to 8
// bytes is a decimal number, packed little-endian from its 64-bit two's
// complement; a field of 9 bytes or more is code page 866 text, converted to
// 1251, zero-padded and cut to the field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "translate/data_array.h"

namespace kaldo::translate {

// Fills positions 1 (the `Len` entry, 9 + `FieldSize` for 0x1E), 2 (the
// command code) and the positions of the command's parameter fields; writes
// no other position. Only the first 255 characters of `S` are used. A
// command that `CanFrame` refuses gets positions 1 and 2 only.
void ConvertParamString(std::string_view S, std::uint8_t Command, DataArrayType& Data);

// Puts the first field of `Source` into `Dest`, slashes resolved, and returns
// the position (1-based) of the comma that ends it, or the length of `Source`
// + 1 when no comma follows; removing that many characters from the front of
// `Source` takes away the field and its comma. Only the first 255 characters
// of `Source` are scanned, so the result is 1 to 256.
int CopyWhileDot(std::string_view Source, std::string& Dest);

// Packs one field text `s` into positions `iBegin` to `iBegin` + `Num` - 1.
// `Num` 0 writes nothing.
void FillArray(DataArrayType& Data, std::uint8_t iBegin, std::uint8_t Num, std::string_view s);

// The value a number field packs: optional leading blanks, an optional sign,
// digits, an optional fraction after a point and an optional exponent (e or
// E, optional sign, digits), nothing after it. Read in extended precision and
// rounded to the nearest integer, a tie to the even one. Anything else, and
// a value outside the signed 64-bit range, gives 0.
std::int64_t ParamNumber(std::string_view s);

// Code page 866 to code page 1251 for the Cyrillic letters, Ё, ё and №; every
// other byte is kept.
std::string DosToWin(std::string_view s);

}  // namespace kaldo::translate
