#include "link/tty_port.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/serial.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "link/port_system.h"
#include "link/serial_line.h"
#include "link/serial_port.h"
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

// Only a process with CAP_SYS_ADMIN gets past another holder's TIOCEXCL;
// for any other the open itself fails then. Asked once: a process can only
// lose it.
bool PassesExclusiveMode() {
  static const bool passes = [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
  }();
  return passes;
}

bool SameLine(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

bool TtyPort::Fail(const std::string& what, int err) {
  // A device that failed may be another one at the next open.
  no_serial_info_.clear();
  no_modem_lines_.clear();
  support::LogError("OpenCOM failed: " + what + " " + device_ + ": " + ErrnoText(err));
  Close();
  return false;
}

bool TtyPort::Configure(const LineFormat& format) {
  const PortSystem& sys = CurrentPortSystem();
  termios t{};
  if (sys.tcgetattr(device_fd_, &t) != 0) return Fail("cannot read the line settings of", errno);
  termios wanted = t;
  MakeRawLine(wanted, format.DataBits, format.StopBits, format.Parity);
  const StandardRate& rate = kRates[static_cast<std::size_t>(format.BaudRate)];
  if (rate.constant != 0) {
    cfsetispeed(&wanted, rate.constant);
    cfsetospeed(&wanted, rate.constant);
  }
  // A line left as the last exchange set it needs no setting (nor the
  // kernel's read back of it).
  if (rate.constant == 0 || !SameLine(t, wanted)) {
    if (sys.tcsetattr(device_fd_, TCSANOW, &wanted) != 0) return Fail("cannot configure", errno);
  }
  if (rate.constant == 0) {
    if (const int err = SetArbitraryRate(device_fd_, rate.rate); err != 0) return Fail("cannot set the speed of", err);
  }
  // Best effort: a pseudo-terminal has no modem lines.
  if (no_modem_lines_ != device_) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (sys.ioctl(device_fd_, TIOCMBIC, &lines) != 0 && (errno == ENOTTY || errno == EINVAL)) no_modem_lines_ = device_;
  }
  if (sys.tcflush(device_fd_, TCIFLUSH) != 0) return Fail("cannot flush", errno);
  return true;
}

bool TtyPort::Open(std::int16_t PortNum, const PortDevice& device, const LineFormat& format) {
  const PortSystem& sys = CurrentPortSystem();
  device_ = device.path;
  device_fd_ = sys.open(device.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device_fd_ < 0) return Fail("cannot open", errno);
  // TIOCEXCL keeps other openers out but not root; the lock keeps out our own
  // processes whatever their rights.
  if (sys.flock(device_fd_, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Fail("another process holds", EBUSY) : Fail("cannot lock", errno);
  }
  // Root gets past another holder's exclusive mode; it must not share the
  // line, nor clear that mode when it closes.
  int held = 0;
  if (PassesExclusiveMode() && sys.ioctl(device_fd_, TIOCGEXCL, &held) == 0 && held != 0) {
    return Fail("another process holds", EBUSY);
  }
  if (sys.ioctl(device_fd_, TIOCEXCL, nullptr) != 0) return Fail("cannot take", errno);
  exclusive_ = true;
  GetPortIRQ(PortNum);
  // The device's serial info stands for the BIOS table, and says whether
  // this is a real port that low latency helps (a pseudo-terminal has none).
  serial_struct info{};
  bool serial_info = false;
  if (no_serial_info_ != device_) {
    serial_info = sys.ioctl(device_fd_, TIOCGSERIAL, &info) == 0;
    if (!serial_info && errno == ENOTTY) no_serial_info_ = device_;
  }
  GetPortBaseAddressOr(PortNum, serial_info ? static_cast<std::uint16_t>(info.port) : std::uint16_t{0});
  if (!Configure(format)) return false;
  // Without low latency a USB adapter holds received bytes up to its latency
  // timer. An ordinary user may change this flag alone.
  if (serial_info && (info.flags & ASYNC_LOW_LATENCY) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    low_latency_asked_ = sys.ioctl(device_fd_, TIOCSSERIAL, &info) == 0;
  }
  const std::uint32_t baud = kUartClockRate / SpeedDiv[static_cast<std::size_t>(format.BaudRate)];
  const auto bits = static_cast<std::int64_t>(CharacterBits(format.DataBits, format.StopBits, format.Parity));
  Begin(device_fd_, device.path, std::chrono::nanoseconds((bits * 1000000000 + baud - 1) / baud));
  return true;
}

void TtyPort::Release() {
  no_serial_info_.clear();
  no_modem_lines_.clear();
}

void TtyPort::Close() {
  if (Lost()) {
    no_serial_info_.clear();
    no_modem_lines_.clear();
  }
  Finish();
  if (device_fd_ >= 0) {
    const PortSystem& sys = CurrentPortSystem();
    if (low_latency_asked_) {
      serial_struct info{};
      if (sys.ioctl(device_fd_, TIOCGSERIAL, &info) == 0) {
        info.flags &= ~ASYNC_LOW_LATENCY;
        (void)sys.ioctl(device_fd_, TIOCSSERIAL, &info);
      }
    }
    // On a pseudo-terminal the exclusive mode would outlive our close.
    if (exclusive_) (void)sys.ioctl(device_fd_, TIOCNXCL, nullptr);
    sys.close(device_fd_);
  }
  device_fd_ = -1;
  exclusive_ = false;
  low_latency_asked_ = false;
}

}  // namespace kaldo::link
