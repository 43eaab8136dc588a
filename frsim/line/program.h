// The simulator program: reads the command line, sets up the register, the
// journal and the line, serves until SIGTERM or SIGINT, and cleans up (the
// register keeps its state file current after every command; the link goes).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "line/device.h"
#include "register/register.h"

namespace frsim {

// Builds the command executor behind the line, whose speed code it is told;
// nothing, with the reason in `error`, when it cannot (a damaged state file, say).
using ExecutorFactory =
    std::function<std::optional<Executor>(const RegisterOptions& options, unsigned speed_code, std::string& error)>;

// The whole program; returns its exit status.
int RunProgram(int argc, char** argv, const ExecutorFactory& make_executor);

}  // namespace frsim
