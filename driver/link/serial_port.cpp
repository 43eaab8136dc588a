#include "link/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "link/port_settings.h"
#include "link/port_system.h"
#include "link/serial_line.h"
#include "link/serial_rate.h"
#include "support/log.h"

namespace kaldo::link {
namespace {

struct StandardRate {
  std::uint32_t rate;
  speed_t constant;  // 0: only the arbitrary-rate interface has it
};
constexpr std::array<StandardRate, SpeedDiv.size()> kRates{{
    {75, B75}, {150, B150}, {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {14400, 0}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};
static_assert([] {
  for (std::size_t i = 0; i < SpeedDiv.size(); ++i) {
    if (kRates[i].rate * SpeedDiv[i] != kUartClockRate) return false;
  }
  return true;
}());

constexpr std::size_t kMaxQueued = 4096;

// The host kernel holds what the UART ring held; this ring keeps the 8-bit
// indices so that one read() serves many GetCOM calls.
struct Port {
  int fd = -1;
  std::string device;
  bool lost = false;
  // Set once our TIOCEXCL took: the mode is the tty's, not our descriptor's,
  // so clearing it after a failed open would free another holder's line.
  bool exclusive = false;
  std::array<std::uint8_t, 256> ring{};
  std::uint8_t rec_in = 0;
  std::uint8_t rec_out = 0;
  // Bytes sent one after the other leave in one write: a drain per byte
  // sleeps whole kernel ticks on a real UART and pauses inside a frame.
  std::vector<std::uint8_t> out;
  std::chrono::nanoseconds char_time{0};
  platform::MonotonicTime on_line_by{};  // when the last written byte has left
  // Set once we turned low latency on; it is turned off again at close.
  bool low_latency_asked = false;
};
Port port;

std::string Reason(int err) {
  const char* text = strerrordesc_np(err);
  return text != nullptr ? text : "error " + std::to_string(err);
}

void MarkLost(const std::string& why) {
  if (port.lost) return;
  port.lost = true;
  support::LogError("COM device " + port.device + " lost: " + why);
}

// Moves what the kernel has received into the free part of the ring.
void FillRing() {
  if (port.fd < 0 || port.lost) return;
  std::uint8_t chunk[255];
  const std::size_t room = static_cast<std::uint8_t>(port.rec_out - port.rec_in - 1);
  if (room == 0) return;
  ssize_t n;
  do {
    n = CurrentPortSystem().read(port.fd, chunk, room);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) port.ring[port.rec_in++] = chunk[i];
  } else if (n == 0) {
    MarkLost("hung up");
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    MarkLost(Reason(errno));
  }
}

// Hands the queued bytes to the kernel, in order; the rest of a short write
// as soon as the kernel takes it.
void Flush() {
  if (port.out.empty()) return;
  const PortSystem& sys = CurrentPortSystem();
  std::size_t sent = 0;
  while (sent < port.out.size() && port.fd >= 0 && !port.lost) {
    const ssize_t n = sys.write(port.fd, port.out.data() + sent, port.out.size() - sent);
    if (n > 0) {
      port.on_line_by = std::max(sys.now(), port.on_line_by) + port.char_time * n;
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Without flow control the line drains at its own rate; a second of no
      // room at all means the device is gone.
      pollfd p{port.fd, POLLOUT, 0};
      const timespec second{1, 0};
      if (sys.poll(&p, 1, &second) > 0 && (p.revents & POLLOUT) != 0) continue;
      MarkLost("output blocked");
    } else {
      MarkLost(n < 0 ? Reason(errno) : "write refused");
    }
  }
  port.out.clear();
}

// Best effort, on real ports only (a pseudo-terminal has no serial info):
// without it a USB adapter holds received bytes up to its latency timer.
// An ordinary user may change this flag alone.
void AskLowLatency() {
  const PortSystem& sys = CurrentPortSystem();
  serial_struct info{};
  if (sys.ioctl(port.fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) return;
  info.flags |= ASYNC_LOW_LATENCY;
  port.low_latency_asked = sys.ioctl(port.fd, TIOCSSERIAL, &info) == 0;
}

void RestoreLatency() {
  if (!port.low_latency_asked) return;
  port.low_latency_asked = false;
  const PortSystem& sys = CurrentPortSystem();
  serial_struct info{};
  if (sys.ioctl(port.fd, TIOCGSERIAL, &info) != 0) return;
  info.flags &= ~ASYNC_LOW_LATENCY;
  (void)sys.ioctl(port.fd, TIOCSSERIAL, &info);
}

bool Fail(const std::string& what, int err) {
  support::LogError("OpenCOM failed: " + what + " " + port.device + ": " + Reason(err));
  CloseCOM();
  return false;
}

bool Configure(std::int16_t BaudRate, std::int16_t DataBits, std::int16_t StopBits, std::int16_t Parity) {
  const PortSystem& sys = CurrentPortSystem();
  termios t{};
  if (sys.tcgetattr(port.fd, &t) != 0) return Fail("cannot read the line settings of", errno);
  MakeRawLine(t, DataBits, StopBits, Parity);
  const StandardRate& rate = kRates[static_cast<std::size_t>(BaudRate)];
  if (rate.constant != 0) {
    cfsetispeed(&t, rate.constant);
    cfsetospeed(&t, rate.constant);
  }
  if (sys.tcsetattr(port.fd, TCSANOW, &t) != 0) return Fail("cannot configure", errno);
  if (rate.constant == 0) {
    if (const int err = SetArbitraryRate(port.fd, rate.rate); err != 0) return Fail("cannot set the speed of", err);
  }
  // Best effort: a pseudo-terminal has no modem lines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)sys.ioctl(port.fd, TIOCMBIC, &lines);
  if (sys.tcflush(port.fd, TCIFLUSH) != 0) return Fail("cannot flush", errno);
  return true;
}

}  // namespace

bool OpenCOM(std::int16_t PortNum, std::int16_t BaudRate, std::int16_t DataBits, std::int16_t StopBits,
             std::int16_t Parity) {
  CloseCOM();
  port.lost = false;
  support::LogDebug("OpenCOM.0");
  const PortDevice device = GetPortDevice(PortNum);
  if (!device.ok) {
    support::LogError("OpenCOM failed: COM" + std::to_string(PortNum) + ": " + device.reason);
    return false;
  }
  const PortSystem& sys = CurrentPortSystem();
  port.device = device.path;
  port.fd = sys.open(device.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port.fd < 0) return Fail("cannot open", errno);
  // TIOCEXCL keeps other openers out but not root; the lock keeps out our own
  // processes whatever their rights.
  if (sys.flock(port.fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Fail("another process holds", EBUSY) : Fail("cannot lock", errno);
  }
  // Root gets past another holder's exclusive mode; it must not share the
  // line, nor clear that mode when it closes.
  int held = 0;
  if (sys.ioctl(port.fd, TIOCGEXCL, &held) == 0 && held != 0) return Fail("another process holds", EBUSY);
  if (sys.ioctl(port.fd, TIOCEXCL, nullptr) != 0) return Fail("cannot take", errno);
  port.exclusive = true;
  GetPortIRQ(PortNum);
  GetPortBaseAddress(PortNum, port.fd);  // the device's serial info stands for the BIOS table
  if (BaudRate < 0 || static_cast<std::size_t>(BaudRate) >= SpeedDiv.size()) {
    return Fail("speed index " + std::to_string(BaudRate) + " unknown for", EINVAL);
  }
  if (!Configure(BaudRate, DataBits, StopBits, Parity)) return false;
  const std::uint32_t rate = kUartClockRate / SpeedDiv[static_cast<std::size_t>(BaudRate)];
  const auto bits = static_cast<std::int64_t>(CharacterBits(DataBits, StopBits, Parity));
  port.char_time = std::chrono::nanoseconds((bits * 1000000000 + rate - 1) / rate);
  port.on_line_by = {};
  AskLowLatency();
  support::LogDebug("OpenCOM.1");
  return true;
}

void PutCOM(std::uint8_t C) {
  if (port.fd < 0 || port.lost) return;
  port.out.push_back(C);
  // The link sends at most a frame between two reads; this only bounds a
  // caller that never reads.
  if (port.out.size() >= kMaxQueued) Flush();
}

bool GetCOM(std::uint8_t& C) {
  Flush();
  if (port.rec_in == port.rec_out) FillRing();
  if (port.rec_in == port.rec_out) return false;
  C = port.ring[port.rec_out++];
  return true;
}

bool WaitCOM(platform::MonotonicTime deadline) {
  if (port.fd < 0) return false;
  Flush();
  const PortSystem& sys = CurrentPortSystem();
  while (port.rec_in == port.rec_out && !port.lost) {
    const auto now = sys.now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd p{port.fd, POLLIN, 0};
    const int n = sys.poll(&p, 1, &timeout);
    if (n < 0 && errno != EINTR) {
      MarkLost(Reason(errno));
    } else if (n > 0) {
      // A hang-up or error shows as readable; the read tells which.
      FillRing();
      if (port.rec_in == port.rec_out && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        MarkLost("hung up");
      }
    }
  }
  return true;
}

platform::MonotonicTime COMSentBy() {
  Flush();
  return port.on_line_by;
}

std::chrono::nanoseconds COMCharTime() { return port.char_time; }

platform::MonotonicTime COMNow() { return CurrentPortSystem().now(); }

bool COMLost() { return port.lost; }

void CloseCOM() {
  Flush();
  if (port.fd >= 0) {
    // On a pseudo-terminal the exclusive mode would outlive our close.
    const PortSystem& sys = CurrentPortSystem();
    RestoreLatency();
    if (port.exclusive) (void)sys.ioctl(port.fd, TIOCNXCL, nullptr);
    sys.close(port.fd);
  }
  port.fd = -1;
  port.exclusive = false;
  port.rec_in = port.rec_out = 0;
  port.out.clear();
}

}  // namespace kaldo::link
