// The widget edge: how a declared rectangle becomes FINAL CUT geometry, how
// captions and 866 texts become screen text, the static text of a dialog,
// and the two focusable widgets of every dialog (a button, an input line of
// 866 characters). Every screen character takes one cell (866 text has no
// wide characters).
#pragma once

#include <final/final.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/dialog_pattern.h"

namespace galmin::shell {

// A control's place inside its dialog. Declared rectangles count from the
// dialog's frame; FINAL CUT places children inside the frame, below the
// title bar and the line under it, so each control keeps its column and
// lies one row lower. A two-row button is one row plus its shadow.
finalcut::FRect ControlGeometry(Kind kind, const Bounds& bounds);
// A dialog's place over its owner, one row taller than its bounds for
// that line where the screen has room.
finalcut::FRect DialogGeometry(const Bounds& bounds, int screen_height);

// The dialogs are declared for a screen of 80x25 at least; on a smaller
// one they would be clipped.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
bool ScreenHoldsDialogs();

// A caption as stored (UTF-8, tildes around the hot letter) in FINAL CUT's
// form ("&" before the hot letter).
finalcut::FString Caption(const char* utf8);
finalcut::FString ScreenText(std::string_view cp866);

// Where a caption of `length` characters goes on a button face `width`
// cells wide (the button's bounds without the shadow's column): centred in
// the face, at least one blank before it, and cut
// (with nothing added) only where it does not fit in the cells after it.
struct CaptionPlace {
  std::size_t column;  // of the face, from 0
  std::size_t shown;   // characters
};
CaptionPlace PlaceCaption(std::size_t width, std::size_t length);

// The rows a static text shows in `width` x `height` cells: a row breaks
// at the last blank before a word that would cross the right edge (or at a
// newline), a word wider than the row is cut, blanks at a break are
// dropped, nothing is ever added.
std::vector<std::wstring> StaticTextRows(std::wstring_view text, std::size_t width, std::size_t height);

// A label: its text as stored (a tilde is a tilde), in its bounds.
class TStaticText final : public finalcut::FWidget {
 public:
  TStaticText(std::wstring text, finalcut::FWidget* parent);
  void resetColors() override;

 private:
  void draw() override;

  std::wstring text_;
};

// Draws its caption itself: FINAL CUT's button keeps a margin on each side
// and puts ".." over a caption that would fill its face.
class TButton final : public finalcut::FButton {
 public:
  TButton(const finalcut::FString& caption, finalcut::FWidget* parent);

 private:
  void draw() override;
};

// What a key does to the whole-text selection of an input line, as in
// Turbo Vision: a typed character replaces the text, Del deletes it, the
// other editing keys only drop the selection, and keys the line does not
// take leave it.
enum class OnSelection : std::uint8_t { Replace, Clear, Drop, Keep };
OnSelection SelectionEffect(finalcut::FKey key);
// The keys an input line acts on: characters, the editing keys and Enter.
// Every other key goes on to the dialog and the accelerators (Esc, Tab,
// Alt-X), however full the line is.
bool LineTakes(finalcut::FKey key);

// Holds 866 text: a typed character without an 866 form is refused. The
// focus coming by Tab or Shift-Tab selects the whole text, and so does a
// new text set into the line that has the focus; a text set from outside
// is shown from its first character. A text wider than the line shows ◄
// or ► in the line's margin on the side where some of it is out of view,
// as in Turbo Vision: a number cut short never reads as a whole one.
class TInputLine final : public finalcut::FLineEdit {
 public:
  TInputLine(std::size_t capacity, finalcut::FWidget* parent);
  void setGeometry(const finalcut::FPoint& pos, const finalcut::FSize& size, bool adjust = true) override;
  void onKeyPress(finalcut::FKeyEvent* ev) override;
  void onFocusIn(finalcut::FFocusEvent* ev) override;
  void onFocusOut(finalcut::FFocusEvent* ev) override;
  void onMouseDown(finalcut::FMouseEvent* ev) override;
  void resetColors() override;
  std::string Text866() const;
  void SetText866(std::string_view cp866);

 private:
  // The whole text, the cursor where it keeps the text's start in view.
  void SelectAll();
  void Deselect();
  // The cursor at character `pos` (from 0), the view scrolled to show it.
  void CursorTo(std::size_t pos);
  // The marks for the line's text and scroll as they are now.
  void UpdateMarks();

  // One margin cell of the line; a child, so that it is drawn after it.
  class Mark final : public finalcut::FWidget {
   public:
    Mark(wchar_t sign, TInputLine* line);
    void Place(int column);

   private:
    void draw() override;
    wchar_t sign_;
  };

  std::size_t max_length_;
  bool selected_ = false;
  Mark left_{L'◄', this};
  Mark right_{L'►', this};
};

}  // namespace galmin::shell
