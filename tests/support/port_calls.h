// Calls of the kaldo serial port replaced for a test. ScopedPortCalls puts
// any table of calls in use while it is alive. CountingPortCalls passes every
// call on to the kernel, so the port works on its device as usual, and counts
// what the port asks of it: its writes and reads, the bytes it moves, the
// reads made right after a write with no wait between (which cannot find the
// reply yet), and every call that waits for output to drain (tcdrain, a
// break, a terminal setting that waits).
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <cstddef>

#include "link/port_system.h"

namespace kaldo_test {

// Puts `calls` in use until it goes out of scope.
class ScopedPortCalls {
 public:
  explicit ScopedPortCalls(const kaldo::link::PortSystem& calls) : replaced_(kaldo::link::UsePortSystem(calls)) {}
  ~ScopedPortCalls() { kaldo::link::UsePortSystem(replaced_); }
  ScopedPortCalls(const ScopedPortCalls&) = delete;
  ScopedPortCalls& operator=(const ScopedPortCalls&) = delete;

 private:
  kaldo::link::PortSystem replaced_;
};

struct PortCallCount {
  int writes = 0;
  int reads = 0;
  int reads_right_after_write = 0;
  int drains = 0;
  std::size_t bytes_written = 0;
  std::size_t bytes_read = 0;
};

class CountingPortCalls {
 public:
  CountingPortCalls() : scoped_(Calls()) { Take(); }

  // The counts since the last Take (or since the start), set back to 0.
  PortCallCount Take() {
    const PortCallCount taken = count_;
    count_ = {};
    return taken;
  }

 private:
  static kaldo::link::PortSystem Calls() {
    kaldo::link::PortSystem calls = kaldo::link::HostPortSystem();
    calls.write = Write;
    calls.read = Read;
    calls.poll = Poll;
    calls.ioctl = Ioctl;
    calls.tcsetattr = SetAttr;
    return calls;
  }
  static ssize_t Write(int fd, const void* bytes, std::size_t size) {
    const ssize_t n = kaldo::link::HostPortSystem().write(fd, bytes, size);
    ++count_.writes;
    if (n > 0) count_.bytes_written += static_cast<std::size_t>(n);
    just_wrote_ = true;
    return n;
  }
  static ssize_t Read(int fd, void* bytes, std::size_t size) {
    const ssize_t n = kaldo::link::HostPortSystem().read(fd, bytes, size);
    ++count_.reads;
    if (just_wrote_) ++count_.reads_right_after_write;
    just_wrote_ = false;
    if (n > 0) count_.bytes_read += static_cast<std::size_t>(n);
    return n;
  }
  static int Poll(pollfd* fds, nfds_t count, const timespec* timeout) {
    just_wrote_ = false;
    return kaldo::link::HostPortSystem().poll(fds, count, timeout);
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
  static inline bool just_wrote_ = false;
  ScopedPortCalls scoped_;
};

}  // namespace kaldo_test
