// kaldo-call's command line and the request lines of --stdin: what to send,
// to which vector, whether texts are converted, and how replies are printed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kaldo_call_tool {

inline constexpr std::uint8_t kDefaultVector = 0x60;

struct Options {
  std::uint8_t vector = kDefaultVector;
  bool raw = false;    // PARAMS and the result text are 866 bytes, not converted
  bool json = false;   // a reply is a line of JSON
  bool stdin_requests = false;
  bool help = false;
  bool checked = false;      // the checked call: the outcome decides the status
  std::string document_id;   // --document ID: the document's JSON on standard input
  std::uint8_t code = 0;
  std::string params;  // as given, in the locale's charset (or 866 with raw)
};

struct ParsedOptions {
  bool ok = false;
  Options options;
  std::string error;  // the reason of a bad use, when !ok
};

// The arguments after the program name.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// A command code in hexadecimal as the tables write it: "11", "0x11", "F" or "0XfC".
std::optional<std::uint8_t> ParseCode(std::string_view text);
// Exactly two hexadecimal digits, as a vector and the code fields of a result text are written.
std::optional<std::uint8_t> ParseHexByte(std::string_view text);

struct RequestLine {
  std::uint8_t code = 0;
  std::string params;
};

// One line of --stdin without its line end: CODE, or CODE, one space and PARAMS.
// Nothing when the line is not a request; `error` then says why.
std::optional<RequestLine> ParseRequestLine(std::string_view line, std::string& error);

std::string UsageText();

}  // namespace kaldo_call_tool
