#include "shell/dialog_view.h"

#include <string>

#include "shell/flags_dialog.h"
#include "shell/keys.h"
#include "shell/menu.h"
#include "shell/text866.h"

namespace galmin::shell {
namespace {

// Innermost first: a dialog opened over another one takes its commands.
std::vector<DialogView*> open_dialogs;

}  // namespace

DialogView::DialogView(const DialogDecl& decl, finalcut::FWidget* parent, Typed typed)
    : FDialog{parent}, typed_(typed), core_(decl, *this) {
  Build();
}

DialogView::~DialogView() {
  // Children go before the dialog they belong to.
  widgets_.clear();
}

void DialogView::Build() {
  const DialogDecl& decl = core_.decl();
  setText(Caption(decl.title));
  setResizeable(decl.handling == Handling::Commands || decl.frame == Frame::GrowZoom);
  for (const Control& c : decl.controls) {
    std::unique_ptr<finalcut::FWidget> widget;
    switch (c.kind) {
      case Kind::Button: {
        auto button = std::make_unique<TButton>(Caption(c.text), this);
        const int command = c.command;
        button->addCallback("clicked", [this, command] { Pressed(command); });
        widget = std::move(button);
        break;
      }
      case Kind::Label:
        widget = std::make_unique<TStaticText>(Utf8ToScreen(c.text), this);
        break;
      case Kind::Input: {
        auto input = std::make_unique<TInputLine>(static_cast<std::size_t>(c.max_length), this);
        inputs_.push_back(input.get());
        widget = std::move(input);
        break;
      }
    }
    widgets_.push_back(std::move(widget));
  }
  Place();
  // The focus starts on the first selectable control, in insertion order.
  for (auto& widget : widgets_) {
    if (widget->acceptFocus()) {
      widget->setFocus();
      break;
    }
  }
}

// The widgets stand in the order of the declared controls.
void DialogView::Place() {
  placed_for_ = finalcut::FSize{getDesktopWidth(), getDesktopHeight()};
  const DialogDecl& decl = core_.decl();
  const finalcut::FRect place = DialogGeometry(decl.bounds, int(getDesktopHeight()));
  setGeometry(place.getPos(), place.getSize(), false);
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    const Control& c = decl.controls[i];
    const finalcut::FRect where = ControlGeometry(c.kind, c.bounds);
    widgets_[i]->setGeometry(where.getPos(), where.getSize(), false);
  }
}

void DialogView::adjustSize() {
  // Only for a new terminal size: a dialog zoomed or resized stays so.
  const finalcut::FSize screen{getDesktopWidth(), getDesktopHeight()};
  if (screen != placed_for_ && ScreenHoldsDialogs()) Place();
  FDialog::adjustSize();
}

// Drawn and shown, its modal loop not begun yet.
void DialogView::onShow(finalcut::FShowEvent* ev) {
  FDialog::onShow(ev);
  if (typed_ != Typed::DroppedWhenShown) return;
  typed_ = Typed::Kept;
  forceTerminalUpdate();
  KeyGate::DropDelivered();
}

void DialogView::Pressed(int command) {
  if (command == cmOK || command == cmCancel) {
    done(command == cmOK ? ResultCode::Accept : ResultCode::Reject);
    return;
  }
  core_.HandleCommand(command);
}

void DialogView::GetData(Record& record) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) record.Set(static_cast<int>(i), inputs_[i]->Text866());
}

void DialogView::SetData(const Record& record) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) inputs_[i]->SetText866(record[static_cast<int>(i)]);
}

// Before the call blocks: the screen as it is, "Ждите..." on it.
void DialogView::Flush() { forceTerminalUpdate(); }

// Every key delivered before the call ended, typed ahead of its Enter or
// while it waited: none may start a second command.
void DialogView::DiscardTypedKeys() { KeyGate::DropDelivered(); }

// "Нет" comes first in the focus order: an Enter typed on, or Esc, sends nothing.
bool DialogView::Confirm(const char* question) {
  const std::string text = std::string(question) + "\nВыполнить?";
  const Control controls[] = {
      Label({2, 1, 48, 6}, text.c_str()),
      PushButton({27, 7, 37, 9}, "Нет", cmCancel),
      PushButton({13, 7, 23, 9}, "Да", cmOK),
  };
  const DialogDecl box{"Подтверждение", {14, 7, 64, 17}, controls, {}, {}, Handling::None};
  return RunDialog(box, this, nullptr, Typed::DroppedWhenShown);
}

void DialogView::ShowFlags(std::int16_t F, std::int16_t P) {
  const Record record = UpdatePage(F, P);
  RunDialog(FlagsDialog(), this, &record);
}

DialogView* OpenDialog() { return open_dialogs.empty() ? nullptr : open_dialogs.back(); }

bool RunDialog(const DialogDecl& decl, finalcut::FWidget* parent, const Record* record, Typed typed) {
  auto view = std::make_unique<DialogView>(decl, parent, typed);
  if (record) view->SetData(*record);
  view->core().Open();
  view->setModal();
  open_dialogs.push_back(view.get());
  const auto result = view->exec();
  open_dialogs.pop_back();
  return result == finalcut::FDialog::ResultCode::Accept;
}

}  // namespace galmin::shell
