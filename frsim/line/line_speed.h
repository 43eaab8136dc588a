// Speeds of the simulator's line: the speed codes the register knows, and
// reading or setting a terminal's rate through the kernel's termios2
// interface, which reports any rate, standard or not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace frsim {

inline constexpr std::array<unsigned, 7> kSpeedCodeBaud = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The baud rate of a speed code, nothing for a code the register does not know.
constexpr std::optional<unsigned> BaudOfSpeedCode(unsigned code) {
  if (code >= kSpeedCodeBaud.size()) return std::nullopt;
  return kSpeedCodeBaud[code];
}

// The line's output rate in baud. On a pseudo-terminal master this is the
// slave's setting, which is the one the host chose.
std::optional<unsigned> ReadLineBaud(int fd);

// Puts the line into raw 8N1 mode (no echo, no translation, receiver on,
// modem lines ignored) at `baud`, standard or not.
bool SetRawLine(int fd, unsigned baud);

}  // namespace frsim
