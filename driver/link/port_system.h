// The host calls through which a port reaches its device, and the clock its
// waits run on. The defaults are the kernel's; tests and fuzzers
// put their own in place (calls that count, a scripted device on a clock of
// its own) to see what the port does on the line.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>

#include "platform/ticks.h"

namespace kaldo::link {

struct PortSystem {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* bytes, std::size_t count);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  int (*poll)(pollfd* fds, nfds_t count, const timespec* timeout);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*tcgetattr)(int fd, termios* t);
  int (*tcsetattr)(int fd, int action, const termios* t);
  int (*tcflush)(int fd, int queue);
  int (*flock)(int fd, int operation);
  platform::MonotonicTime (*now)();
  ssize_t (*send)(int fd, const void* bytes, std::size_t count, int flags);  // the network ports' write
};

// The kernel's calls and the monotonic clock.
const PortSystem& HostPortSystem();
// The calls in use.
const PortSystem& CurrentPortSystem();
// Puts `calls` in use and gives back the ones they replace.
PortSystem UsePortSystem(const PortSystem& calls);

// The host's text for an errno value, for the ERROR lines of the ports.
std::string ErrnoText(int err);

}  // namespace kaldo::link
