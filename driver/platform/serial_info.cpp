/*
 * Asks the kernel through TIOCGSERIAL for a port's I/O address and turns a failure, a negative
 * descriptor included, into 0.
 */
#include "platform/serial_info.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_files.h"

namespace kaldo::platform {

std::uint16_t SerialBaseAddress(int fd) {
  serial_struct info{};
  if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0) return 0;
  return static_cast<std::uint16_t>(info.port);
}

std::uint16_t SerialBaseAddressOf(const std::string& device) {
  if (device.empty()) return 0;
  int fd;
  do {
    fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Closes the descriptor on return; after a failed open it holds -1, which the query answers with
  // 0.
  const UniqueFd owned(fd);
  return SerialBaseAddress(owned.Get());
}

}  // namespace kaldo::platform
