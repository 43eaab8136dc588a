#include "support/log.h"

#include "platform/dos_files.h"
#include "support/utils.h"

namespace kaldo::support {
namespace {

// Relative on purpose: every line goes to the current directory of its write.
const std::string LogFileName = "KALDO.LOG";
const std::string LogModuleName;  // never set by the driver
bool LogEnabled = false;
LogState State = LogState::kOff;
LogClock TestClock = nullptr;

// A line break inside a caller's text would forge a line of its own.
std::string OneLine(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

void WriteLogLine(const std::string& FileName, std::string_view Line) {
  if (!LogEnabled) return;
  platform::OpenResult file = platform::OpenForAppend(FileName);
  if (!file.fd.Valid()) {
    LogEnabled = false;
    State = LogState::kFailing;
    return;
  }
  // A failed write (a full disk) loses this line, whole; the next may fit.
  const bool written = platform::AppendWhole(file.fd.Get(), Line) == 0;
  State = written ? LogState::kWriting : LogState::kFailing;
  file.fd.Close();
}

}  // namespace

void InitLog() {
  LogEnabled = platform::OpensForReadWrite(LogFileName);
  // One that stands there unwritable (made by root, say) was meant to log.
  if (LogEnabled) {
    State = LogState::kWriting;
  } else {
    State = platform::PathPresent(LogFileName) ? LogState::kFailing : LogState::kOff;
  }
}

bool LogOn() { return LogEnabled; }

LogState CurrentLogState() { return State; }

void LogMessage(std::string_view priority, std::string_view line) {
  if (!LogEnabled) return;
  const std::string stamp = TestClock ? FormatDateTime(TestClock()) : GetStrDateTime();
  std::string text = "[" + stamp + "] " + LogModuleName + " ";
  text += priority;
  text += " ";
  text += OneLine(line);
  text += "\r\n";
  WriteLogLine(LogFileName, text);
}

void LogDebug(std::string_view line) { LogMessage("DEBUG", line); }
void LogError(std::string_view line) { LogMessage("ERROR", line); }

void SetLogClockForTesting(LogClock clock) { TestClock = clock; }

}  // namespace kaldo::support
