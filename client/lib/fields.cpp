/*
 * Converts between comma-separated texts and single fields under two different slash rules.
 * SplitFields resolves only "/,", while FirstParam takes any character after a slash literally,
 * which is what EscapeField writes for. An escaped "//" therefore comes back as one slash from
 * FirstParam but stays two in SplitFields.
 */
#include "fields.h"

namespace kaldo_client {

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  fields.emplace_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text "a/b/,c,d" gives "a/b,c" and "d"; "a," gives "a" and an empty last field, so field
    // positions hold.
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == ',') {
      fields.back() += ',';
      ++i;
    } else if (text[i] == ',') {
      fields.emplace_back();
    } else {
      fields.back() += text[i];
    }
  }
  return fields;
}

std::optional<std::uint8_t> HexField(std::string_view field) {
  if (field.size() != 2) return std::nullopt;
  unsigned value = 0;
  for (const char c : field) {
    const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                           : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                  : 16u;
    // 16 marks a character that is no hexadecimal digit. "1F" becomes 1 * 16 + 15 = 31.
    if (digit > 15) return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint8_t>(value);
}

Codes CodesOf(const std::vector<std::string>& fields) {
  if (fields.size() < 2) return {};
  const auto command = HexField(fields[0]);
  const auto error = HexField(fields[1]);
  // Both codes or neither: one malformed field leaves both at -1.
  if (!command || !error) return {};
  return {*command, *error};
}

std::string FirstParam(std::string_view params) {
  std::string field;
  for (std::size_t i = 0; i < params.size() && params[i] != ','; ++i) {
    if (params[i] == '/') {
      if (++i == params.size()) break;  // a final slash is dropped
    }
    field += params[i];
  }
  return field;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '/' || c == ',') out += '/';
    out += c;
  }
  return out;
}

}  // namespace kaldo_client
