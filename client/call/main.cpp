// kaldo-call: sends commands to the kaldo driver through its socket from a
// shell or a script, and prints the driver's replies.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"
#include "options.h"

namespace {

// A closed standard descriptor would be the next one opened: the socket would
// then take replies and messages meant for the terminal as requests.
bool FillClosedStandardDescriptors() {
  const bool output_open = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) return false;
  }
  return output_open;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Nothing is sent whose answer cannot be shown.
  if (!FillClosedStandardDescriptors()) {
    const std::string text = "kaldo-call: standard output is closed: no reply could be shown\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return kaldo_call_tool::kOutputFailed;
  }
  // A reader that goes away is a failed write, not a killed client.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const kaldo_call_tool::ParsedOptions parsed = kaldo_call_tool::ParseOptions(args);
  if (!parsed.ok) {
    const std::string text = "kaldo-call: " + parsed.error + "\nTry 'kaldo-call --help'.\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return kaldo_call_tool::kBadUse;
  }
  if (parsed.options.help) {
    const std::string text = kaldo_call_tool::UsageText();
    return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size())
               ? kaldo_call_tool::kDone
               : kaldo_call_tool::kOutputFailed;
  }
  return kaldo_call_tool::Run(parsed.options, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
