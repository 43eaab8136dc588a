// The simulator's command line: what it reads, the usage text, and a clear
// error for every option it cannot take.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "line/device.h"
#include "line/faults.h"
#include "line/line_speed.h"
#include "register/register.h"

namespace frsim {

struct Options {
  std::string link_path;    // --link: a pseudo-terminal of its own, reachable here
  std::string device_path;  // --device: an existing terminal instead
  std::string control_path;  // --control: the test bench's socket
  std::optional<unsigned> speed_code;  // --speed; without it the stored speed, else 0
  DeviceOptions device;
  FaultPlan faults;
  std::string journal_path;
  RegisterOptions register_options;
  bool help = false;
};

// Reads the arguments after the program name; false with the reason in `error`.
bool ParseOptions(std::span<const std::string_view> args, Options& options, std::string& error);

std::string UsageText();

}  // namespace frsim
