#include "shell/widgets.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "shell/text866.h"

namespace galmin::shell {
namespace {

decltype(finalcut::FObject::getCurrentTime()) call_ended{};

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

void KeyGate::CallEnded() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  finalcut::FKeyboard::getInstance().clearKeyBuffer();
  call_ended = finalcut::FObject::getCurrentTime();
}

bool KeyGate::HeldBack() { return finalcut::FKeyboard::getInstance().getKeyPressedTime() < call_ended; }

TButton::TButton(const finalcut::FString& caption, finalcut::FWidget* parent) : FButton{finalcut::FString{caption}, parent} {}

void TButton::onKeyPress(finalcut::FKeyEvent* ev) {
  if (KeyGate::HeldBack()) return ev->accept();
  FButton::onKeyPress(ev);
}

TInputLine::TInputLine(std::size_t capacity, finalcut::FWidget* parent)
    : FLineEdit{parent}, max_length_(capacity) {
  setMaxLength(capacity);
  unsetShadow();
}

void TInputLine::onKeyPress(finalcut::FKeyEvent* ev) {
  if (KeyGate::HeldBack()) return ev->accept();
  // Esc belongs to the dialog (FINAL CUT's line edit would keep it).
  if (ev->key() == finalcut::FKey::Escape || ev->key() == finalcut::FKey::Escape_mintty) return;
  if (IsCharacter(ev->key()) && !TypedTo866(static_cast<wchar_t>(ev->key()))) {
    finalcut::FTerm::beep();
    return ev->accept();
  }
  FLineEdit::onKeyPress(ev);
}

std::string TInputLine::Text866() const { return FromScreen(getText().toWString()).substr(0, max_length_); }

void TInputLine::SetText866(std::string_view cp866) {
  setText(ScreenText(cp866.substr(0, max_length_)));
  redraw();
}

}  // namespace galmin::shell
