// Keeps the terminal's text cursor visible once a console mode of the driver
// ends, however it ends: a normal return, exit(), or a terminating signal
// (Ctrl-C included). Nothing is written when no terminal is attached.
#pragma once

namespace kaldo::platform {

// One per console mode, made at its start. On destruction it shows the cursor
// and puts the previous signal handlers back.
class CursorKeeper {
 public:
  CursorKeeper();
  ~CursorKeeper();
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;
};

// Writes the "show cursor" control sequence to the terminal, if there is one.
void ShowCursor();

}  // namespace kaldo::platform
