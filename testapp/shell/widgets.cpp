#include "shell/widgets.h"

#include <algorithm>

#include "shell/text866.h"

namespace galmin::shell {
namespace {

bool IsCharacter(finalcut::FKey key) {
  const auto k = static_cast<std::uint32_t>(key);
  return k >= 0x20 && k != 0x7F && k < 0x110000;
}

}  // namespace

finalcut::FRect ControlGeometry(Kind kind, const Bounds& b) {
  // The frame's own cells (column 0, row 0) are not the client area's.
  const int x = std::max(b.left, 1);
  const int y = std::max(b.top, 1);
  int width = std::max(b.right - x, 1);
  int height = std::max(b.bottom - y, 1);
  if (kind == Kind::Button) {
    width = std::max(width - 1, 1);   // the shadow's column
    height = std::max(height - 1, 1);  // the shadow's row
  }
  return {finalcut::FPoint{x, y}, finalcut::FSize{std::size_t(width), std::size_t(height)}};
}

finalcut::FRect DialogGeometry(const Bounds& b, int screen_height) {
  // One row more for the line under the title bar, as far as the screen allows.
  const int height = std::min(b.bottom - b.top + 1, screen_height - b.top);
  return {finalcut::FPoint{b.left + 1, b.top + 1},
          finalcut::FSize{std::size_t(std::max(b.right - b.left, 1)), std::size_t(std::max(height, 1))}};
}

bool ScreenHoldsDialogs() {
  const auto* app = finalcut::FApplication::getApplicationObject();
  return app && app->getDesktopWidth() >= kScreenColumns && app->getDesktopHeight() >= kScreenRows;
}

finalcut::FString Caption(const char* utf8) {
  std::wstring out;
  bool marked = false;
  for (const wchar_t c : Utf8ToScreen(utf8)) {
    if (c != L'~') {
      out += c;
    } else if (!marked) {
      out += L'&';
      marked = true;
    }
  }
  return finalcut::FString{out};
}

finalcut::FString ScreenText(std::string_view cp866) { return finalcut::FString{ToScreen(cp866)}; }

CaptionPlace PlaceCaption(std::size_t width, std::size_t length) {
  if (width < 2) return {0, 0};
  const std::size_t shown = std::min(length, width - 1);
  // Centred in the face after its first cell, as far as the face holds it.
  const std::size_t centred = 1 + std::max<std::size_t>(1, (width - shown - 1) / 2);
  return {std::min(centred, width - shown), shown};
}

std::vector<std::wstring> StaticTextRows(std::wstring_view s, std::size_t width, std::size_t height) {
  std::vector<std::wstring> rows;
  const std::size_t l = s.size();
  std::size_t p = 0;
  while (rows.size() < height) {
    std::wstring row;
    if (p < l && width > 0) {
      const std::size_t i = p;
      std::size_t j = p;  // where the last word taken began, its blanks included
      do {
        j = p;
        while (p < l && s[p] == L' ') ++p;
        while (p < l && s[p] != L' ' && s[p] != L'\n') ++p;
      } while (p < l && p < i + width && s[p] != L'\n');
      if (p > i + width) p = j > i ? j : i + width;
      row = s.substr(i, p - i);
      while (p < l && s[p] == L' ') ++p;
      if (p < l && s[p] == L'\n') ++p;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TStaticText::TStaticText(std::wstring text, finalcut::FWidget* parent) : FWidget{parent}, text_(std::move(text)) {
  unsetFocusable();
  TStaticText::resetColors();
}

void TStaticText::resetColors() { useParentWidgetColor(); }

void TStaticText::draw() {
  const bool mono = finalcut::FVTerm::getFOutput()->isMonochron();
  if (mono) setReverse(true);
  setColor();
  const std::size_t width = getWidth();
  const std::vector<std::wstring> rows = StaticTextRows(text_, width, getHeight());
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::wstring row = rows[y];
    row.resize(width, L' ');
    print() << finalcut::FPoint{1, 1 + int(y)} << finalcut::FString{row};
  }
  if (mono) setReverse(false);
}

TButton::TButton(const finalcut::FString& caption, finalcut::FWidget* parent) : FButton{finalcut::FString{caption}, parent} {}

void TButton::draw() {
  const auto& theme = getColorTheme();
  const bool few_colors = finalcut::FVTerm::getFOutput()->getMaxColor() < 16;
  const auto* parent = getParentWidget();
  const int width = int(getWidth());
  const int height = int(getHeight());
  // A pressed button lies one column to the right, without its shadow.
  const int shift = isDown() ? 1 : 0;
  if (parent) setColor(parent->getForegroundColor(), parent->getBackgroundColor());
  if (isDown() && hasShadow()) finalcut::clearShadow(this);
  for (int y = 1; y <= height; ++y) print() << finalcut::FPoint{isDown() ? 1 : width + 1, y} << L' ';

  finalcut::FColor fg = getForegroundColor();
  finalcut::FColor bg = getBackgroundColor();
  if (!isEnabled()) {
    fg = theme->button_inactive_fg;
    bg = theme->button_inactive_bg;
  } else if (hasFocus()) {
    fg = theme->button_active_focus_fg;
    bg = theme->button_active_focus_bg;
  }
  setColor(fg, bg);
  for (int y = 1; y <= height; ++y) print() << finalcut::FPoint{1 + shift, y} << finalcut::FString{std::size_t(width), L' '};

  finalcut::FString caption;
  const std::size_t hot = finalcut::getHotkeyPos(getText(), caption);
  const std::wstring shown = caption.toWString();
  const CaptionPlace place = PlaceCaption(std::size_t(width), shown.size());
  const finalcut::FPoint start{1 + shift + int(place.column), 1 + (height - 1) / 2};
  setCursorPos(hot < place.shown ? start + finalcut::FPoint{int(hot), 0} : start);
  const bool bold = hasFocus() && few_colors;
  if (bold) setBold();
  print() << start;
  for (std::size_t i = 0; i < place.shown; ++i) {
    if (i != hot || !isEnabled()) {
      print(shown[i]);
      continue;
    }
    setColor(theme->button_hotkey_fg, bg);
    if (!hasFocus() && few_colors) setBold();
    setUnderline();
    print(shown[i]);
    unsetUnderline();
    if (!hasFocus() && few_colors) unsetBold();
    setColor(fg, bg);
  }
  if (bold) unsetBold();
  if (!isDown() && hasShadow()) finalcut::drawShadow(this);
}

OnSelection SelectionEffect(finalcut::FKey key) {
  using finalcut::FKey;
  if (IsCharacter(key)) return OnSelection::Replace;
  switch (key) {
    case FKey::Del_char:
      return OnSelection::Clear;
    case FKey::Left:
    case FKey::Right:
    case FKey::Home:
    case FKey::End:
    case FKey::Backspace:
    case FKey::Erase:
    case FKey::Insert:
      return OnSelection::Drop;
    default:
      return OnSelection::Keep;
  }
}

bool LineTakes(finalcut::FKey key) {
  using finalcut::FKey;
  return SelectionEffect(key) != OnSelection::Keep || key == FKey::Return || key == FKey::Enter;
}

TInputLine::TInputLine(std::size_t capacity, finalcut::FWidget* parent)
    : FLineEdit{parent}, max_length_(capacity) {
  setMaxLength(capacity);
  unsetShadow();
}

TInputLine::Mark::Mark(wchar_t sign, TInputLine* line) : FWidget{line}, sign_(sign) {
  unsetFocusable();
  hide();
}

void TInputLine::Mark::Place(int column) { setGeometry(finalcut::FPoint{column, 1}, finalcut::FSize{1, 1}, false); }

void TInputLine::Mark::draw() {
  const auto* line = getParentWidget();
  if (line) setColor(line->getForegroundColor(), line->getBackgroundColor());
  print() << finalcut::FPoint{1, 1} << sign_;
}

void TInputLine::setGeometry(const finalcut::FPoint& pos, const finalcut::FSize& size, bool adjust) {
  FLineEdit::setGeometry(pos, size, adjust);
  left_.Place(1);
  right_.Place(int(size.getWidth()));
  UpdateMarks();
}

void TInputLine::UpdateMarks() {
  const std::size_t width = getWidth();
  const std::size_t length = getText().getLength();
  // A blank cell each side of the text (one cell a character).
  const std::size_t shown = width > 2 ? width - 2 : 0;
  std::size_t offset = 0;
  if (length > shown && isShown()) {
    // FINAL CUT keeps its scroll offset to itself; the cursor it placed tells it.
    const int cursor = getCursorPos().getX();
    offset = std::min(length - shown, std::size_t(std::max(0, int(getCursorPosition()) + 2 - cursor)));
  }
  const auto follow = [](Mark& mark, bool wanted) {
    if (wanted) {
      mark.show();
      mark.redraw();
    } else if (mark.isShown()) {
      mark.hide();
    }
  };
  follow(left_, length > shown && offset > 0);
  follow(right_, length > shown && offset + shown < length);
}

void TInputLine::onKeyPress(finalcut::FKeyEvent* ev) {
  const finalcut::FKey key = ev->key();
  // FINAL CUT's line edit keeps every key once it is full, Alt-X included,
  // and Esc: the rest belongs to the dialog.
  if (!LineTakes(key)) return ev->ignore();
  if (IsCharacter(key) && !TypedTo866(static_cast<wchar_t>(key))) {
    finalcut::FTerm::beep();
    return ev->accept();
  }
  if (selected_) {
    const OnSelection effect = SelectionEffect(key);
    if (effect == OnSelection::Replace || effect == OnSelection::Clear) setText(finalcut::FString{});
    Deselect();
  }
  FLineEdit::onKeyPress(ev);
  UpdateMarks();
}

void TInputLine::onFocusIn(finalcut::FFocusEvent* ev) {
  const finalcut::FocusTypes how = ev->getFocusType();
  if (how == finalcut::FocusTypes::NextWidget || how == finalcut::FocusTypes::PreviousWidget) SelectAll();
  FLineEdit::onFocusIn(ev);
  // The framework set the colours before it told the line.
  resetColors();
  redraw();
  UpdateMarks();
}

void TInputLine::onFocusOut(finalcut::FFocusEvent* ev) {
  selected_ = false;
  FLineEdit::onFocusOut(ev);
  resetColors();
  redraw();
  UpdateMarks();
}

void TInputLine::onMouseDown(finalcut::FMouseEvent* ev) {
  Deselect();
  FLineEdit::onMouseDown(ev);
  UpdateMarks();
}

void TInputLine::resetColors() {
  FLineEdit::resetColors();
  if (!selected_) return;  // only ever while the line has the focus
  // The focused line's colours the other way round.
  const auto& theme = getColorTheme();
  setForegroundColor(theme->inputfield_active_focus_bg);
  setBackgroundColor(theme->inputfield_active_focus_fg);
}

void TInputLine::SelectAll() {
  selected_ = !getText().isEmpty();
  // After the text, as in Turbo Vision, unless the text would then be
  // pushed out of view at its start.
  const std::size_t length = getText().getLength();
  CursorTo(length + 2 <= getWidth() ? length : 0);
}

void TInputLine::Deselect() {
  selected_ = false;
  resetColors();
}

void TInputLine::CursorTo(std::size_t pos) { setCursorPosition(pos + 1); }

std::string TInputLine::Text866() const { return FromScreen(getText().toWString()).substr(0, max_length_); }

void TInputLine::SetText866(std::string_view cp866) {
  const finalcut::FString shown = ScreenText(cp866.substr(0, max_length_));
  // The same text again keeps where the cursor is.
  if (shown == getText()) return;
  // FINAL CUT puts the cursor after a text set, which scrolls a text that
  // fills the line out of view at its start. The line with the focus has
  // its new text selected, as a line that receives it does.
  setText(shown);
  if (hasFocus()) {
    SelectAll();
  } else {
    selected_ = false;
    CursorTo(0);
  }
  resetColors();
  redraw();
  UpdateMarks();
}

}  // namespace galmin::shell
