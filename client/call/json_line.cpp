/*
 * Builds one line of JSON from a reply by plain string concatenation. JsonLine reads the result,
 * codes and fields through the kaldo_reply functions; each field passes through Utf8 and then
 * JsonString, so quoting and escaping happen after the conversion from code page 866.
 */
#include "json_line.h"

#include <cstdio>

namespace kaldo_call_tool {
namespace {

// Every 866 character takes at most three bytes in UTF-8.
std::string Utf8(const char* cp866) {
  char out[3 * sizeof(kaldo_reply::text_) + 1];
  // A failed conversion yields an empty string, so the field still keeps its place in raw.
  return kaldo_from_866(cp866, out, sizeof out) < 0 ? std::string() : std::string(out);
}

std::string NumberOrNull(int value) { return value < 0 ? "null" : std::to_string(value); }

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonLine(const kaldo_reply& reply) {
  const int result = kaldo_reply_result(&reply);
  const int command = kaldo_reply_command(&reply);
  const int error = kaldo_reply_error(&reply);
  // The codes count only as a pair: if either is negative, both are written as null and the loop
  // below starts at field 0 instead of 2.
  const bool has_codes = command >= 0 && error >= 0;
  std::string error_text = "null";
  if (result == KALDO_OK) {
    if (has_codes) error_text = JsonString(kaldo_error_text(error));
  } else if (result != KALDO_VERSION_REPLY) {
    error_text = JsonString(kaldo_result_text(result));
  }
  std::string fields;
  std::string raw;
  for (std::size_t i = has_codes ? 2 : 0; i < kaldo_reply_count(&reply); ++i) {
    const std::string value = JsonString(Utf8(kaldo_reply_field(&reply, i)));
    raw += (raw.empty() ? "" : ",") + value;
    if (const char* name = kaldo_reply_name(&reply, i)) fields += (fields.empty() ? "" : ",") + JsonString(name) + ":" + value;
  }
  return "{\"result\":" + std::to_string(result) + ",\"command\":" + NumberOrNull(has_codes ? command : -1) +
         ",\"error\":" + NumberOrNull(has_codes ? error : -1) + ",\"error_text\":" + error_text + ",\"fields\":{" +
         fields + "},\"raw\":[" + raw + "]}\n";
}

}  // namespace kaldo_call_tool
