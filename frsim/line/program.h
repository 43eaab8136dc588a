// The simulator program: reads the command line, sets up the register, the
// journal, the line and the control socket, serves until a stop signal, and
// cleans up (the register keeps its state file current after every command;
// the link and the control socket go).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "line/device.h"
#include "line/faults.h"
#include "register/register.h"

namespace frsim {

// What serves behind the line.
struct Backend {
  Executor execute;
  unsigned speed_code = 0;                // the line's speed at start
  std::optional<unsigned> replaced_speed;  // a stored speed that an explicit --speed replaced
  std::optional<std::int64_t> replaced_clock_offset;  // a stored clock offset that --clock-offset replaced
  ParamsText params_text = MaskedParams;   // the journal's view of a command's parameters
  // The test bench's commands the backend knows: a reply, or nothing for a command it does not know.
  std::function<std::optional<std::string>(std::string_view command)> control;
};

// Builds the backend for the given options and --speed (nothing: not given);
// the faults feed the register's own fault kinds. Nothing, with the reason in
// `error`, when it cannot (a damaged state file, say).
using BackendFactory = std::function<std::optional<Backend>(
    const RegisterOptions& options, std::optional<unsigned> speed_code, FaultInjector& faults, std::string& error)>;

// The whole program; returns its exit status.
int RunProgram(int argc, char** argv, const BackendFactory& make_backend);

}  // namespace frsim
