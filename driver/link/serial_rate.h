// The kernel's arbitrary-rate interface, kept apart because its headers
// cannot meet <termios.h> in one file.
#pragma once

#include <cstdint>

namespace kaldo::link {

// Sets both directions of the open tty `fd` to `rate` baud; 0 or the errno.
int SetArbitraryRate(int fd, std::uint32_t rate);

}  // namespace kaldo::link
