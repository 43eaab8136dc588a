#include "line/line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "line/line_speed.h"
#include "line/link_keeper.h"
#include "line/slave_watch.h"

namespace frsim {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

LinePort::Wait LinePort::Hold(int stop_fd, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if ((fds[0].revents & POLLIN) != 0) return Wait::kStop;
    if ((fds[1].revents & POLLIN) != 0) return Wait::kReady;
  }
}

std::unique_ptr<Line> Line::CreatePty(const std::string& link_path, unsigned baud, std::string& error) {
  std::unique_ptr<Line> line(new Line());
  line->is_pty_ = true;
  line->fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0 || grantpt(line->fd_) != 0 || unlockpt(line->fd_) != 0) {
    error = SystemError("cannot create a pseudo-terminal");
    return nullptr;
  }
  char name[PATH_MAX];
  if (ptsname_r(line->fd_, name, sizeof name) != 0) {
    error = SystemError("cannot name the pseudo-terminal");
    return nullptr;
  }
  line->slave_path_ = name;
  line->slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_fd_ < 0 || !SetRawLine(line->slave_fd_, baud)) {
    error = SystemError("cannot set up the pseudo-terminal " + line->slave_path_);
    return nullptr;
  }
  // Watched before the link exists, so that no host's close goes unseen.
  if (!WatchSlave(name, line->watch_, error)) return nullptr;
  // The lock lies beside the link, never behind it: through the link it would
  // lock the pseudo-terminal it points at, maybe another program's now.
  const std::string lock_path = link_path + ".lock";
  line->lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (line->lock_fd_ < 0) {
    error = SystemError("cannot open the lock " + lock_path);
    return nullptr;
  }
  if (flock(line->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "another frsim serves at " + link_path + " (" + lock_path + " is locked)"
                                 : SystemError("cannot lock " + lock_path);
    return nullptr;
  }
  struct stat existing {};
  if (lstat(link_path.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) {
      error = link_path + " exists and is not a symbolic link";
      return nullptr;
    }
    // With the lock free, a link there is what a killed frsim, or the keeper
    // of a power cut, left behind. Renamed over it, so that a host opening
    // the link meanwhile finds the old line or the new one, never nothing.
    const std::string fresh = link_path + ".new";
    if (lstat(fresh.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
      error = fresh + " exists and is not a symbolic link";
      return nullptr;
    }
    unlink(fresh.c_str());  // a leftover of our own, under the lock
    if (symlink(name, fresh.c_str()) != 0 || rename(fresh.c_str(), link_path.c_str()) != 0) {
      error = SystemError("cannot replace the link " + link_path);
      unlink(fresh.c_str());
      return nullptr;
    }
  } else if (symlink(name, link_path.c_str()) != 0) {
    error = SystemError("cannot create the link " + link_path);
    return nullptr;
  }
  line->link_path_ = link_path;
  return line;
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& path, unsigned baud, std::string& error) {
  std::unique_ptr<Line> line(new Line());
  line->fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0) {
    error = SystemError("cannot open " + path);
    return nullptr;
  }
  if (!isatty(line->fd_)) {
    error = path + " is not a terminal device";
    return nullptr;
  }
  // Two simulators on one line would answer each other's host twice.
  if (flock(line->fd_, LOCK_EX | LOCK_NB) != 0) {
    error = SystemError("cannot lock " + path);
    return nullptr;
  }
  if (!SetRawLine(line->fd_, baud)) {
    error = SystemError("cannot set up " + path);
    return nullptr;
  }
  tcflush(line->fd_, TCIOFLUSH);
  line->slave_path_ = path;
  return line;
}

Line::~Line() {
  if (!link_path_.empty()) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link_path_.c_str(), target, sizeof target - 1);
    if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == slave_path_) {
      unlink(link_path_.c_str());
    }
  }
  if (watch_.fd >= 0) close(watch_.fd);
  if (slave_fd_ >= 0) close(slave_fd_);
  if (fd_ >= 0) close(fd_);
  if (lock_fd_ >= 0) close(lock_fd_);  // the lock file stays: removing it would let two frsims lock two files
}

Line::Wait Line::Read(std::vector<std::uint8_t>& bytes, int stop_fd,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  bytes.clear();
  for (;;) {
    const Wait wait = WaitFor(fd_, POLLIN, stop_fd, -1, deadline);
    if (wait != Wait::kReady) return wait;
    // Taken before the bytes are: a host that changes the rate after its bytes were read cannot move them.
    baud_at_read_ = Baud();
    std::uint8_t buffer[256];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      bytes.assign(buffer, buffer + got);
      return Wait::kReady;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return Wait::kFailed;
  }
}

Line::Wait Line::Write(std::span<const std::uint8_t> bytes, bool paced, int stop_fd) {
  const auto start = std::chrono::steady_clock::now();
  // 8N1: a start bit, eight data bits and a stop bit per byte.
  const unsigned baud = paced ? Baud().value_or(0) : 0;
  const auto byte_time = std::chrono::nanoseconds(baud > 0 ? 10'000'000'000LL / baud : 0);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    std::size_t chunk = bytes.size() - sent;
    if (baud > 0) {
      // A byte reaches the other end when its last bit has, one byte time after the previous one.
      if (Pause(start + byte_time * static_cast<std::int64_t>(sent + 1) - std::chrono::steady_clock::now(), stop_fd) ==
          Wait::kStop) {
        return Wait::kStop;
      }
      chunk = 1;
    }
    const ssize_t written = write(fd_, bytes.data() + sent, chunk);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      const Wait wait = WaitFor(fd_, POLLOUT, stop_fd, -1, std::nullopt);
      if (wait != Wait::kReady) return wait;
      continue;
    }
    return Wait::kFailed;
  }
  return Wait::kReady;
}

Line::Wait Line::Pause(std::chrono::nanoseconds time, int stop_fd) {
  const Wait wait = WaitFor(-1, 0, stop_fd, -1, std::chrono::steady_clock::now() + time);
  return wait == Wait::kStop ? wait : Wait::kReady;
}

Line::Wait Line::Hold(int stop_fd, int wake_fd) { return WaitFor(-1, 0, stop_fd, wake_fd, std::nullopt); }

void Line::NoteHangUps() {
  const std::lock_guard<std::mutex> hold(watch_mutex_);
  if (watch_.fd < 0) return;
  const int again_ms = NoteSlaveCloses(watch_, slave_fd_);
  look_again_.reset();
  if (again_ms >= 0) look_again_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(again_ms);
}

Line::Wait Line::WaitFor(int fd, short events, int stop_fd, int wake_fd,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    // The line first, then what stops or wakes the wait, then the slave's watch.
    pollfd fds[4] = {{fd, events, 0}, {stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {watch_.fd, POLLIN, 0}};
    std::optional<std::chrono::steady_clock::time_point> wake = deadline;
    {
      const std::lock_guard<std::mutex> hold(watch_mutex_);
      if (look_again_ && (!wake || *look_again_ < *wake)) wake = look_again_;
    }
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (wake) {
      const auto left = *wake - std::chrono::steady_clock::now();
      const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
      timeout.tv_sec = static_cast<time_t>(nanos / 1000000000);
      timeout.tv_nsec = static_cast<long>(nanos % 1000000000);
      timeout_ptr = &timeout;
    }
    // A negative descriptor is left out by ppoll itself.
    const int ready = ppoll(fds, 4, timeout_ptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if ((fds[1].revents & POLLIN) != 0) return Wait::kStop;
    if (ready == 0) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return Wait::kTimeout;
      NoteHangUps();  // time to look at the watch again
      continue;
    }
    if ((fds[3].revents & POLLIN) != 0) NoteHangUps();
    if ((fds[2].revents & POLLIN) != 0) return Wait::kReady;
    if ((fds[0].revents & events) != 0) return Wait::kReady;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Wait::kFailed;
  }
}

std::optional<unsigned> Line::Baud() const { return ReadLineBaud(fd_); }

bool Line::KeepForRestart(std::string& error) {
  if (!is_pty_ || link_path_.empty()) return true;
  const std::lock_guard<std::mutex> hold(watch_mutex_);
  if (!KeepLink(fd_, slave_fd_, watch_, link_path_, slave_path_, kLinkKeepTime, error)) return false;
  link_path_.clear();  // the keeper's now, and so are the slave's closes
  close(watch_.fd);
  watch_.fd = -1;
  return true;
}

// The closing NAK must leave at the old rate before the new one is set.
bool Line::SwitchBaud(unsigned baud) { return is_pty_ || (tcdrain(fd_) == 0 && SetRawLine(fd_, baud)); }

}  // namespace frsim
