// The whole register as one line of JSON, for a test bench that asserts on
// the state in one read: clock, modes, printer, shift, receipt, registers,
// counters, ports, tables, fiscal memory and control tape. Sums are in
// kopecks, times register time as "YYYY-MM-DDTHH:MM:SS", texts UTF-8.
#pragma once

#include <string>

#include "register/machine.h"

namespace frsim {

std::string StateJson(const Machine& machine);
// Register time as the dump writes it: "YYYY-MM-DDTHH:MM:SS".
std::string TimeText(std::int64_t t);

}  // namespace frsim
