// The widgets of a dialog, made from its declaration in this one place, and
// the DialogHost its core talks to. A dialog runs modally and is gone when
// it returns; buttons issue their command to the core, Esc and the close
// box end the dialog, cmOK and cmCancel buttons end it too.
#pragma once

#include <final/final.h>

#include <memory>
#include <vector>

#include "shell/dialog_pattern.h"
#include "shell/widgets.h"

namespace galmin::shell {

// Which keys a dialog takes: every key in order, or, for a box that asks
// or warns, only those typed once it is on the screen.
enum class Typed : std::uint8_t { Kept, DroppedWhenShown };

class DialogView final : public finalcut::FDialog, public DialogHost {
 public:
  DialogView(const DialogDecl& decl, finalcut::FWidget* parent, Typed typed = Typed::Kept);
  ~DialogView() override;
  DialogView(const DialogView&) = delete;
  DialogView& operator=(const DialogView&) = delete;

  DialogCore& core() { return core_; }
  // A command that reached the open dialog from outside (Alt-X).
  void Command(int command) { core_.HandleCommand(command); }

  // Back in its declared place when the terminal has a new size that holds
  // it (FINAL CUT shrinks a window that does not fit, and never grows it
  // back).
  void adjustSize() override;
  void onShow(finalcut::FShowEvent* ev) override;

  void GetData(Record& record) override;
  void SetData(const Record& record) override;
  void Flush() override;
  void DiscardTypedKeys() override;
  bool Confirm(const char* question) override;
  void ShowFlags(std::int16_t F, std::int16_t P) override;

 private:
  void Build();
  void Place();
  void Pressed(int command);

  Typed typed_;
  finalcut::FSize placed_for_;  // the terminal's size when last placed
  std::vector<std::unique_ptr<finalcut::FWidget>> widgets_;
  std::vector<TInputLine*> inputs_;  // in record order
  DialogCore core_;
};

// The open dialog, if any: commands from outside go to it.
DialogView* OpenDialog();

// Creates the dialog of `decl`, runs it modally over `parent` with
// `record` written to it first (when given), and disposes of it. True when
// it ended with cmOK.
bool RunDialog(const DialogDecl& decl, finalcut::FWidget* parent, const Record* record = nullptr,
               Typed typed = Typed::Kept);

}  // namespace galmin::shell
