// The widget edge: how a spec rectangle becomes FINAL CUT geometry, how
// captions and 866 texts become screen text, and the two focusable widgets
// of every dialog (a button, an input line of 866 characters), which drop
// the keys a driver call held back.
#pragma once

#include <final/final.h>

#include <string>
#include <string_view>

#include "shell/dialog_pattern.h"

namespace galmin::shell {

// A control's place inside its dialog. Spec rectangles count from the
// dialog's frame; FINAL CUT places children inside the frame, below the
// title bar and the line under it, so each control keeps its column and
// lies one row lower. A two-row button is one row plus its shadow.
finalcut::FRect ControlGeometry(Kind kind, const Bounds& bounds);
// A dialog's place over its owner, one row taller than its bounds for
// that line where the screen has room.
finalcut::FRect DialogGeometry(const Bounds& bounds, int screen_height);

// A caption as stored (UTF-8, tildes around the hot letter) in FINAL CUT's
// form ("&" before the hot letter).
finalcut::FString Caption(const char* utf8);
finalcut::FString ScreenText(std::string_view cp866);

// Keys typed while a driver call ran are dropped once it returns.
class KeyGate {
 public:
  static void CallEnded();
  // True for a key that was read before the last call ended.
  static bool HeldBack();
};

class TButton final : public finalcut::FButton {
 public:
  TButton(const finalcut::FString& caption, finalcut::FWidget* parent);
  void onKeyPress(finalcut::FKeyEvent* ev) override;
};

// Holds 866 text: a typed character without an 866 form is refused.
class TInputLine final : public finalcut::FLineEdit {
 public:
  TInputLine(std::size_t capacity, finalcut::FWidget* parent);
  void onKeyPress(finalcut::FKeyEvent* ev) override;
  std::string Text866() const;
  void SetText866(std::string_view cp866);

 private:
  std::size_t max_length_;
};

}  // namespace galmin::shell
