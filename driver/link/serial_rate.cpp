/*
 * Reads the tty's current termios2, replaces only the output and input rate fields, and writes it
 * back, so character format and other flags survive.
 */
#include "link/serial_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kaldo::link {

int SetArbitraryRate(int fd, std::uint32_t rate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

}  // namespace kaldo::link
