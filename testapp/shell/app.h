// The application frame: the menu bar, the status line, the parameters and
// about boxes, and the dialog behind each menu command. Alt-X ends the
// program from the desktop and the menus; inside a dialog it is one more
// command the dialog consumes. A terminal that hangs up (or SIGHUP) ends
// the program.
#pragma once

#include <final/final.h>

#include <memory>
#include <span>
#include <vector>

#include "shell/menu.h"

namespace galmin::shell {

class Desktop;

class TTestApp final : public finalcut::FApplication {
 public:
  // The program takes no command line: FINAL CUT sees only its name.
  explicit TTestApp(std::span<const MenuDialog> dialogs);
  ~TTestApp() override;
  TTestApp(const TTestApp&) = delete;
  TTestApp& operator=(const TTestApp&) = delete;

  int Run();

 private:
  // Ends the program once its terminal has hung up or SIGHUP came: FINAL
  // CUT would read the dead terminal's end of file over and over.
  void processExternalUserEvent() override;


  static int argc_;
  static char* argv_[2];
  std::unique_ptr<Desktop> desktop_;
  bool hung_up_ = false;
};

}  // namespace galmin::shell
