// Counts what the kaldo serial port asks of the kernel while one of these is
// alive: its writes, the bytes it moves, and every call that waits for output to drain (tcdrain,
// a break, a terminal setting that waits). Every call still reaches the
// kernel, so the port works on its device as usual.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <cstddef>

#include "link/port_system.h"

namespace kaldo_test {

struct PortCallCount {
  int writes = 0;
  int drains = 0;
  std::size_t bytes_written = 0;
  std::size_t bytes_read = 0;
};

class CountingPortCalls {
 public:
  CountingPortCalls() {
    kaldo::link::PortSystem calls = kaldo::link::HostPortSystem();
    calls.write = Write;
    calls.read = Read;
    calls.ioctl = Ioctl;
    calls.tcsetattr = SetAttr;
    replaced_ = kaldo::link::UsePortSystem(calls);
    Take();
  }
  ~CountingPortCalls() { kaldo::link::UsePortSystem(replaced_); }
  CountingPortCalls(const CountingPortCalls&) = delete;
  CountingPortCalls& operator=(const CountingPortCalls&) = delete;

  // The counts since the last Take (or since the start), set back to 0.
  PortCallCount Take() {
    const PortCallCount taken = count_;
    count_ = {};
    return taken;
  }

 private:
  static ssize_t Write(int fd, const void* bytes, std::size_t size) {
    const ssize_t n = kaldo::link::HostPortSystem().write(fd, bytes, size);
    ++count_.writes;
    if (n > 0) count_.bytes_written += static_cast<std::size_t>(n);
    return n;
  }
  static ssize_t Read(int fd, void* bytes, std::size_t size) {
    const ssize_t n = kaldo::link::HostPortSystem().read(fd, bytes, size);
    if (n > 0) count_.bytes_read += static_cast<std::size_t>(n);
    return n;
  }
  static int Ioctl(int fd, unsigned long request, void* argument) {
    switch (request) {
      case TCSBRK:
      case TCSBRKP:
      case TCSETSW:
      case TCSETSF:
      case TCSETAW:
      case TCSETAF:
        ++count_.drains;
        break;
      default:
        break;
    }
    return kaldo::link::HostPortSystem().ioctl(fd, request, argument);
  }
  static int SetAttr(int fd, int action, const termios* t) {
    if (action != TCSANOW) ++count_.drains;
    return kaldo::link::HostPortSystem().tcsetattr(fd, action, t);
  }

  static inline PortCallCount count_;
  kaldo::link::PortSystem replaced_{};
};

}  // namespace kaldo_test
