// The comma fields of result and parameter texts, as the driver writes and
// reads them: a comma ends a field, "/," is a comma inside a text field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo_client {

// The fields of a result text, "/," resolved; none for an empty text. Only
// "/," is special: the driver writes every other slash as it is.
std::vector<std::string> SplitFields(std::string_view text);

// A command or error code field: exactly two hexadecimal digits.
std::optional<std::uint8_t> HexField(std::string_view field);

// The command and error codes of a result text's fields, -1 each when the
// text does not start with them.
struct Codes {
  int command = -1;
  int error = -1;
  bool Present() const { return command >= 0 && error >= 0; }
};
Codes CodesOf(const std::vector<std::string>& fields);

// The first field of a parameter text as the driver reads it (a slash makes
// the next character literal): the password of most commands.
std::string FirstParam(std::string_view params);

// A text as one parameter field: "/" and "," get a slash before them.
std::string EscapeField(std::string_view text);

}  // namespace kaldo_client
