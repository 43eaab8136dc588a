/*
 * Turns the arguments into a CommandLine in one pass from left to right, stopping at the first
 * error. A repeated vector replaces the earlier one, and help does not end the scan, so a bad
 * argument after it still fails.
 */
#include "shell/command_line.h"

#include <cctype>

#include "shell/str_utils.h"

namespace galmin::shell {
namespace {

CommandLine Bad(std::string error) { return CommandLine{false, false, kDefaultVector, std::move(error)}; }

// The cast matters: isxdigit is undefined for negative char values.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help") {
      line.help = true;
    } else if (arg == "--vector" || arg.starts_with("--vector=")) {
      std::string_view value;
      if (arg == "--vector") {
        if (i + 1 >= args.size()) return Bad("--vector needs a value");
        // Steps past the value so the loop does not read it as an argument.
        value = args[++i];
      } else {
        value = arg.substr(9);
      }
      // Length is tested first, so an empty value is never indexed.
      if (value.size() != 2 || !IsHexDigit(value[0]) || !IsHexDigit(value[1])) {
        return Bad("--vector takes two hexadecimal digits, not '" + std::string(value) + "'");
      }
      // "60" gives 16 * 6 + 0 = 96.
      line.vector = static_cast<std::uint8_t>(16 * HexToInt(value[0]) + HexToInt(value[1]));
    } else {
      return Bad("unknown argument '" + std::string(arg) + "'");
    }
  }
  return line;
}

}  // namespace galmin::shell
