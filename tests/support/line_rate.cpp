/*
 * Copies both speeds from the kernel's termios2; a failed ioctl leaves ok false and rates 0.
 */
#include "support/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kaldo_test {

LineRate ReadLineRate(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return {};
  return {true, t.c_ispeed, t.c_ospeed, (t.c_cflag & CBAUD) == BOTHER};
}

}  // namespace kaldo_test
