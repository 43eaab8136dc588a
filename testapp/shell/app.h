// The application frame: the menu bar, the status line, the parameters and
// about boxes, and the dialog behind each menu command. Alt-X ends the
// program from the desktop and the menus; inside a dialog it is one more
// command the dialog consumes.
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
  static int argc_;
  static char* argv_[2];
  std::unique_ptr<Desktop> desktop_;
};

}  // namespace galmin::shell
