// The text console of the driver's start-up modes. On a terminal: ANSI clear
// and cursor moves; otherwise plain lines without escape sequences. Text is
// given in code page 866 and written in the locale's charset (UTF-8 when the
// locale's charset cannot hold Cyrillic, as in the C/POSIX locale).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text866.h"

namespace kaldo::platform {

// Code page 866 bytes in the charset of the current locale.
std::string FromCp866(std::string_view cp866);
// Code page 866 bytes in UTF-8, whatever the locale.
std::string Utf8FromCp866(std::string_view cp866);
// UTF-8 in code page 866, every character of it (the box drawings, ° and
// the like too); nullopt when one has no form there or the UTF-8 is broken.
std::optional<std::string> Cp866FromUtf8(std::string_view utf8);

class Console {
 public:
  struct Position {
    int x = 1;  // column, 1-based
    int y = 1;  // row, 1-based
  };

  explicit Console(int fd);
  bool IsTerminal() const { return terminal_; }

  void ClearScreen();
  // Writes at the cursor; the text holds no line ends.
  void Write(std::string_view cp866);
  // Ends the current line.
  void NewLine();
  void WriteLine(std::string_view cp866) {
    Write(cp866);
    NewLine();
  }
  // The cursor as this console has moved it (from 1,1 after a clear).
  Position Where() const { return cursor_; }
  // Moves the cursor on a terminal; nothing otherwise.
  void GotoXY(Position to);
  // Hides the cursor on a terminal (a CursorKeeper shows it again).
  void HideCursor();

 private:
  void Emit(std::string_view bytes);

  int fd_;
  bool terminal_;
  Position cursor_;
};

}  // namespace kaldo::platform
