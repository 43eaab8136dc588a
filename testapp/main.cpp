// GALMIN: the menu of the shell opens the dialogs of the table.
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_table.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const galmin::shell::CommandLine line = galmin::shell::ParseCommandLine(args);
  if (!line.ok) {
    const std::string text = "galmin: " + line.error + "\n" + galmin::shell::kUsage;
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return 64;
  }
  if (line.help) {
    const std::string text = galmin::shell::kUsage;
    return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 74;
  }
  galmin::shell::SetVector(line.vector);
  // A driver that goes away mid-call is a failed call, not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  galmin::shell::UseUtf8Locale();
  galmin::shell::TTestApp app(galmin::dialogs::MenuDialogs());
  return app.Run();
}
