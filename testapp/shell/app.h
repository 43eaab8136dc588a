// The application frame: the menu bar, the status line, the parameters and
// about boxes, and the dialog behind each menu command. Alt-X ends the
// program from the desktop and the menus; inside a dialog it is one more
// command the dialog consumes. A terminal that hangs up (or SIGHUP) ends
// the program. Every key is acted on once, in order, by the widget that
// holds the focus when its turn comes.
#pragma once

#include <final/final.h>

#include <memory>
#include <span>
#include <vector>

#include "shell/menu.h"

namespace galmin::shell {

class Desktop;
class KeyNotice;
class SizeNotice;

// Before the application: FINAL CUT takes the terminal's charset from the
// environment's locale (XTERM_LOCALE first) and shows Cyrillic and frames
// only in UTF-8; under any other charset it writes the low byte of each
// character and VT100 line drawing. A locale that is not UTF-8 gives way
// to C.UTF-8, for the program and the toolkit alike.
void UseUtf8Locale();

class TTestApp final : public finalcut::FApplication {
 public:
  // FINAL CUT sees only the program's name: the command line is galmin's own.
  explicit TTestApp(std::span<const MenuDialog> dialogs);
  ~TTestApp() override;
  TTestApp(const TTestApp&) = delete;
  TTestApp& operator=(const TTestApp&) = delete;

  int Run();

 private:
  // Ends the program once its terminal has hung up or SIGHUP came: FINAL
  // CUT would read the dead terminal's end of file over and over.
  void processExternalUserEvent() override;
  // A terminal smaller than the dialogs shows a notice over everything,
  // until it is large enough again.
  void adjustSize() override;

  // FINAL CUT hands every key of one read to the widget that had the focus
  // before the first of them, and goes on handing keys to a dialog that a
  // key of the same read closed: a Tab that moved the focus sent the next
  // Tab to the old place, Esc and Enter pressed a button of the closed
  // dialog. The keys it decodes are queued instead and acted on here.
  bool DispatchKeys();
  void SleepUntilWork();
  void Dispatch(finalcut::FKey key);
  bool Accelerate(finalcut::FKey key);
  finalcut::FWidget* KeyboardWidget();
  // The modal loop running now has been told to end: its dialog is hidden.
  bool LoopEnding();

  static int argc_;
  static char* argv_[2];
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<SizeNotice> size_notice_;
  std::unique_ptr<KeyNotice> key_notice_;
  bool hung_up_ = false;
  int idle_passes_ = 0;
  bool resized_ = false;
};

}  // namespace galmin::shell
