// galmin's command line: the driver's vector, as kaldo-call takes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/driver.h"

namespace galmin::shell {

struct CommandLine {
  bool ok = true;
  bool help = false;
  std::uint8_t vector = kDefaultVector;
  std::string error;  // what was wrong, when not ok
};

// `--vector VV` or `--vector=VV` (two hexadecimal digits), `--help`.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

inline constexpr const char* kUsage =
    "Usage: galmin [--vector VV]\n"
    "The full-screen test program of the kaldo driver.\n"
    "  --vector VV  the driver's vector, two hexadecimal digits (default 60)\n";

}  // namespace galmin::shell
