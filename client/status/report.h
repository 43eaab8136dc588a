// The drivers' state as kaldo-status shows it: one table line a driver, one
// JSON object a line, or the Prometheus text exposition format; and the exit
// status that tells a script whether every register answers.
#pragma once

#include <string>
#include <vector>

#include "driver_query.h"

namespace kaldo_status {

// Exit statuses.
inline constexpr int kAllAnswer = 0;
inline constexpr int kNotAnswering = 1;  // a register does not answer, or a driver cannot be asked
inline constexpr int kOutputFailed = 3;
inline constexpr int kBadUse = 64;

// Local times (TZ) as "YYYY-MM-DD HH:MM:SS".
std::string Table(const std::vector<DriverReport>& reports);
std::string JsonLines(const std::vector<DriverReport>& reports);
std::string Prometheus(const std::vector<DriverReport>& reports);

// kAllAnswer when every driver was reached and none says its register does
// not answer (one without an exchange yet is not known to fail).
int ExitStatus(const std::vector<DriverReport>& reports);

}  // namespace kaldo_status
