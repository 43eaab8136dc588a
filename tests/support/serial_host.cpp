/*
 * Plays the host end of a serial line for tests, on a real device or on the master of a new
 * pseudo-terminal. Both ways of opening end in SetRaw, which makes the line raw, sets the rate and
 * drops old input; after that Send and the two Receive methods move bytes over the non-blocking
 * descriptor, using poll to wait. Failures to open, configure or write are reported as test
 * failures, while a read that runs out of time just returns what it has. Helpers build framed
 * messages, print bytes, read text files and keep a temporary directory.
 */
#include "support/serial_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace serial_host {
namespace {

struct Rate {
  unsigned baud;
  speed_t code;
};

// Used in both directions: SpeedCode looks up the code for a rate, and Baud the rate for a code. A
// rate missing here makes opening fail.
constexpr Rate kRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200},
                           {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

// A host sets standard rates with the classic interface, as a serial driver does.
bool SpeedCode(unsigned baud, speed_t& code) {
  for (const Rate& rate : kRates) {
    if (rate.baud == baud) {
      code = rate.code;
      return true;
    }
  }
  ADD_FAILURE() << "no standard rate " << baud;
  return false;
}

}  // namespace

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  char digits[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

Bytes Framed(std::span<const std::uint8_t> body) {
  // Framed({0x05, 0x01}) gives 02 02 05 01 06: the check starts as the length 02, then 02 ^ 05 =
  // 07 and 07 ^ 01 = 06. The length byte limits a body to 255 bytes.
  Bytes frame{0x02, static_cast<std::uint8_t>(body.size())};
  std::uint8_t check = static_cast<std::uint8_t>(body.size());
  for (const std::uint8_t byte : body) {
    frame.push_back(byte);
    check ^= byte;
  }
  frame.push_back(check);
  return frame;
}

// Building a Bytes selects the span overload; passing the list itself would call this function
// again.
Bytes Framed(std::initializer_list<std::uint8_t> body) { return Framed(Bytes(body)); }

Host::~Host() { Close(); }

void Host::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Host::Open(const std::string& path, unsigned baud) {
  Close();
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line from
  // becoming the controlling terminal.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return false;
  }
  return SetRaw(baud);
}

bool Host::OpenPtyMaster(std::string& slave_path, unsigned baud) {
  Close();
  fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  // The slave can be opened only after grantpt and unlockpt, so slave_path is set once all steps
  // have succeeded and is left alone otherwise.
  if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0) {
    ADD_FAILURE() << "cannot create a pseudo-terminal: " << std::strerror(errno);
    return false;
  }
  slave_path = name;
  return SetRaw(baud);
}

unsigned Host::Baud() const {
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return 0;
  for (const Rate& rate : kRates) {
    if (rate.code == cfgetospeed(&settings)) return rate.baud;
  }
  return 0;
}

bool Host::SetRaw(unsigned baud) {
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) {
    ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
    return false;
  }
  cfmakeraw(&settings);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on; cfmakeraw sets
  // neither.
  settings.c_cflag |= CLOCAL | CREAD;
  // Raw mode goes in first because SetBaud reads the settings back and changes only the speeds,
  // which keeps the raw flags.
  if (tcsetattr(fd_, TCSANOW, &settings) != 0 || !SetBaud(baud)) {
    ADD_FAILURE() << "cannot set the line raw: " << std::strerror(errno);
    return false;
  }
  // Drops input that came in before the line was set up, so a test does not take it for a reply.
  tcflush(fd_, TCIFLUSH);
  return true;
}

bool Host::SetBaud(unsigned baud) {
  speed_t code = 0;
  termios settings{};
  if (!SpeedCode(baud, code) || tcgetattr(fd_, &settings) != 0) return false;
  cfsetispeed(&settings, code);
  cfsetospeed(&settings, code);
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
    ADD_FAILURE() << "cannot set " << baud << " baud: " << std::strerror(errno);
    return false;
  }
  return true;
}

void Host::Send(std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t written = write(fd_, bytes.data() + sent, bytes.size() - sent);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A full output buffer is waited on for up to a second, then the rest is tried again from
      // `sent`.
      pollfd wait{fd_, POLLOUT, 0};
      poll(&wait, 1, 1000);
    } else {
      ADD_FAILURE() << "write: " << std::strerror(errno);
      return;
    }
  }
}

namespace {

// Waits up to `timeout` for bytes and appends them; false when nothing came or the line closed.
bool ReadSome(int fd, Bytes& bytes, std::chrono::milliseconds timeout) {
  pollfd wait{fd, POLLIN, 0};
  // A hang-up with data still queued also sets POLLIN, so those bytes are read before the close is
  // reported.
  if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0 || (wait.revents & POLLIN) == 0) return false;
  std::uint8_t buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  bytes.insert(bytes.end(), buffer, buffer + got);
  return true;
}

}  // namespace

Bytes Host::Receive(std::size_t count, std::chrono::milliseconds timeout) {
  Bytes bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (bytes.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each wait gets only the time left, so `timeout` bounds the whole call. The result can be
    // shorter than `count` on a timeout, or longer, as one read takes up to 512 bytes.
    if (left.count() <= 0 || !ReadSome(fd_, bytes, left)) break;
  }
  return bytes;
}

Bytes Host::ReceiveUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  Bytes bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The quiet time starts anew after each chunk. The limit is checked only between waits: with
  // quiet 50 ms and limit 1000 ms, a wait begun at 990 ms may last until 1040 ms.
  while (std::chrono::steady_clock::now() < deadline && ReadSome(fd_, bytes, quiet)) {
  }
  return bytes;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so the string
  // must be writable and holds the path afterwards.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/serial-host-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace serial_host
