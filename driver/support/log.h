// The driver log KALDO.LOG: one time-stamped line per call, appended to the
// file in the current directory, only when the file existed at start-up.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kaldo::support {

// Decides LogEnabled from the presence of KALDO.LOG in the current directory.
// The driver calls it once at start; tests call it again to start afresh.
void InitLog();

// True while lines reach KALDO.LOG: a caller that builds a line's text asks
// first, so that a driver without a log spends nothing on it.
bool LogOn();

// Whether lines reach the file, for the driver's own notice when they stop:
// kOff without KALDO.LOG at start (as intended), kFailing when KALDO.LOG was
// there but could not be opened for writing, or the last line did not get in.
enum class LogState { kOff, kWriting, kFailing };
LogState CurrentLogState();

void LogMessage(std::string_view priority, std::string_view line);
void LogDebug(std::string_view line);
void LogError(std::string_view line);

// Tests pin the time stamp with a clock of their own; nullptr restores the
// host clock.
using LogClock = platform::LocalDateTime (*)();
void SetLogClockForTesting(LogClock clock);

}  // namespace kaldo::support
