#include "support/log.h"

#include "platform/dos_files.h"
#include "support/utils.h"

namespace kaldo::support {
namespace {

// Relative on purpose: every line goes to the current directory of its write.
const std::string LogFileName = "KALDO.LOG";
const std::string LogModuleName;  // never set by the driver
bool LogEnabled = false;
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
    return;
  }
  // A failed write (a full disk) loses this line, whole; the next may fit.
  platform::AppendWhole(file.fd.Get(), Line);
  file.fd.Close();
}

}  // namespace

void InitLog() { LogEnabled = platform::OpensForReadWrite(LogFileName); }

bool LogOn() { return LogEnabled; }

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
