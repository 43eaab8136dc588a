/*
 * Turns code page 866 text into the locale's charset with iconv and writes it straight to a
 * descriptor. The cursor position is the console's own count, never read back from the terminal:
 * writes and line ends advance it, a clear resets it, and moves are worked out from it. Output
 * sent to the same terminal by another route would therefore put later moves off.
 */
#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kaldo::platform {
namespace {

bool CanHoldCyrillic(std::string_view codeset) {
  return !(codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII");
}

// One conversion through iconv; an unconvertible character becomes "?" so
// that no text is ever cut short, or, when `refuse`, gives nullopt.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view text, bool refuse = false) {
  iconv_t cd = ::iconv_open(to, from);
  // With no converter for the pair, the text passes through unchanged unless the caller asked for
  // refusal.
  if (cd == reinterpret_cast<iconv_t>(-1)) return refuse ? std::nullopt : std::optional<std::string>(text);
  std::string out;
  std::string input(text);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[256];
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, sizeof buffer - o_left);
    // E2BIG only means the 256-byte buffer filled up; it has been emptied into `out`, so the loop
    // goes on from where `in` stopped.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (refuse) {
        ::iconv_close(cd);
        return std::nullopt;
      }
      out += '?';
      ++in;  // code page 866 has one byte per character
      --in_left;
    }
  }
  // A call without input makes iconv write any closing shift sequence that a stateful charset
  // needs.
  char* o = buffer;
  std::size_t o_left = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buffer, sizeof buffer - o_left);
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string FromCp866(std::string_view cp866) {
  const std::string_view codeset = ::nl_langinfo(CODESET);
  if (!CanHoldCyrillic(codeset)) return *Convert("UTF-8", "CP866", cp866);
  // Without `refuse`, Convert returns a value on every path, so the dereference holds.
  return *Convert(std::string(codeset).c_str(), "CP866", cp866);
}

std::string Utf8FromCp866(std::string_view cp866) { return *Convert("UTF-8", "CP866", cp866); }

std::optional<std::string> Cp866FromUtf8(std::string_view utf8) { return Convert("CP866", "UTF-8", utf8, true); }

Console::Console(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void Console::Emit(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full output loses the message, nothing else
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Console::ClearScreen() {
  if (terminal_) Emit("\x1b[2J\x1b[H");
  cursor_ = Position{};
}

void Console::Write(std::string_view cp866) {
  Emit(FromCp866(cp866));
  // Columns are counted before conversion: ten Cyrillic letters advance x by 10 though they take
  // 20 bytes in UTF-8.
  cursor_.x += static_cast<int>(cp866.size());
}

void Console::NewLine() {
  Emit("\n");
  cursor_.x = 1;
  ++cursor_.y;
}

void Console::HideCursor() {
  if (terminal_) Emit("\x1b[?25l");
}

void Console::GotoXY(Position to) {
  if (!terminal_) return;
  std::string move;
  // Rows move relatively, columns absolutely: from row 5 to row 2 sends a move up by 3. Equal rows
  // send no vertical move, as terminals take a count of 0 as 1.
  if (to.y < cursor_.y) move += "\x1b[" + std::to_string(cursor_.y - to.y) + "A";
  if (to.y > cursor_.y) move += "\x1b[" + std::to_string(to.y - cursor_.y) + "B";
  move += "\x1b[" + std::to_string(to.x) + "G";
  Emit(move);
  cursor_ = to;
}

}  // namespace kaldo::platform
