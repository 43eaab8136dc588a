// GALMIN: the menu of the shell opens the dialogs of the table.
#include <csignal>

#include "dialogs/dialog_table.h"
#include "shell/app.h"

int main() {
  // A driver that goes away mid-call is a failed call, not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  galmin::shell::UseUtf8Locale();
  galmin::shell::TTestApp app(galmin::dialogs::MenuDialogs());
  return app.Run();
}
