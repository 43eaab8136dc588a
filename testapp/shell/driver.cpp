/*
 * Makes one request and reads one answer over a Unix stream socket. CallDRVI sends the command
 * byte and the parameters up to their NUL, then reads a result byte and a text ended by NUL into
 * the globals ResultCode and ResultStr. Connecting, sending and reading share one deadline, held
 * by a Connection that lives for that call. The vector and the notice are program-wide settings,
 * to be set before the call they should affect.
 */
#include "shell/driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/str_utils.h"
#include "shell/text866.h"

namespace galmin::shell {

std::uint8_t ResultCode = 0;
std::string ResultStr;

namespace {

DriverNotice notice_ = nullptr;
std::uint8_t vector_ = kDefaultVector;

// Unset and empty variables look the same to the caller, so both lead on to the next place to
// search.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A default directory that is not ours could hold someone else's socket.
bool OwnDirectory(const std::string& path) {
  // lstat does not follow a symbolic link, so a link to a directory is refused too.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

using Clock = std::chrono::steady_clock;

// Kept apart for the notices: a failed Open reports no driver, a time-out reports a late answer,
// and a connection lost later reports nothing.
enum class Outcome { kDone, kFailed, kTimedOut };

// Every step of one call waits until a common deadline at most.
class Connection {
 public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // kFailed: nobody listens there.
  Outcome Open(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length must leave room for the closing NUL, which the zeroed address supplies. An empty
    // path means DriverSocketPath found no directory.
    if (path.empty() || path.size() >= sizeof address.sun_path) return Outcome::kFailed;
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Outcome::kFailed;
    for (;;) {
      // A driver that does not accept (its queue full) holds connect and
      // send back: they wait as long as the call may.
      if (!LimitSending()) return Outcome::kTimedOut;
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Outcome::kDone;
      // EAGAIN is how connect reports that the send limit ran out; only an interrupted connect is
      // tried again.
      if (errno == EAGAIN || errno == EINPROGRESS) return Outcome::kTimedOut;
      if (errno != EINTR) return Outcome::kFailed;
    }
  }

  Outcome Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (!LimitSending()) return Outcome::kTimedOut;
      // send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL turns a
      // closed peer into an error instead of a SIGPIPE, which would end the program.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::kTimedOut;
      if (n <= 0) return Outcome::kFailed;
      sent += static_cast<std::size_t>(n);
    }
    return Outcome::kDone;
  }

  // One byte; kFailed when the connection ends.
  Outcome Read(char& c) {
    while (pos_ == len_) {
      // Rounded up: 0.3 ms left counts as 1, where rounding down would give 0 and time out early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return Outcome::kTimedOut;
      pollfd fds{fd_, POLLIN, 0};
      // The cap keeps the wait within an int; a wait that ends early only brings the loop back to
      // the deadline check.
      const int ready = ::poll(&fds, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0 && errno != EINTR) return Outcome::kFailed;
      if (ready <= 0) continue;
      // Does not block even if poll's report proves wrong, since a blocking recv would ignore the
      // deadline.
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return Outcome::kFailed;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    c = buffer_[pos_++];
    return Outcome::kDone;
  }

 private:
  // The time left for blocking connect and send; false when none is.
  bool LimitSending() {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline_ - Clock::now());
    // Must return before the option is set: a zero SO_SNDTIMEO means waiting without limit.
    if (left.count() <= 0) return false;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(left.count() / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    return ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
  }

  Clock::time_point deadline_;
  int fd_ = -1;
  char buffer_[512];
  // The unread bytes are buffer_[pos_] up to buffer_[len_ - 1]; equal values mean Read must
  // receive more.
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

void Fail() {
  ResultCode = eBad;
  ResultStr.clear();
}

}  // namespace

void SetDriverNotice(DriverNotice notice) { notice_ = notice; }

void SetVector(std::uint8_t vector) { vector_ = vector; }
std::uint8_t Vector() { return vector_; }

std::string DriverSocketPath() {
  char name[16];
  // Vector 0x60 gives "/kaldo-60.sock", 14 characters and the NUL, which fits the 16 bytes.
  std::snprintf(name, sizeof name, "/kaldo-%02X.sock", static_cast<unsigned>(vector_));
  const std::string given = Env("KALDO_RUNTIME_DIR");
  if (!given.empty()) return given + name;
  // A build for the service (the packages') finds its drivers without being told.
  if (const std::string service = KALDO_SERVICE_RUNTIME_DIR; !service.empty()) {
    struct stat st {};
    // Chosen only if the socket is there; otherwise the search goes on to the user's own
    // directory.
    if (::lstat((service + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return service + name;
  }
  const std::string xdg = Env("XDG_RUNTIME_DIR");
  const std::string dir = !xdg.empty() ? xdg + "/kaldo" : "/tmp/kaldo-" + std::to_string(::geteuid());
  // With XDG_RUNTIME_DIR unset, user 1000 gets /tmp/kaldo-1000. The empty string makes Open fail,
  // which leads to the no-driver notice.
  return OwnDirectory(dir) ? dir + name : std::string();
}

void CallDRVI(std::uint8_t Command, std::string ParamString, std::chrono::milliseconds time_out) {
  if (ParamString.size() > kMaxString) ParamString.resize(kMaxString);
  const std::size_t nul = ParamString.find('\0');
  std::string request(1, static_cast<char>(Command));
  // Cutting to kMaxString may have removed the NUL, so one is added when none is found.
  request += nul == std::string::npos ? ParamString + '\0' : ParamString.substr(0, nul + 1);
  ResultCode = 0;

  Connection connection(Clock::now() + time_out);
  Outcome outcome = connection.Open(DriverSocketPath());
  if (outcome == Outcome::kFailed) {
    // Failed before the notice, which may show the result under its box.
    Fail();
    if (notice_) notice_(Cp866("Ошибка при попытке использования драйвера KALDO.EXE"));
    return;
  }
  char code = 0;
  if (outcome == Outcome::kDone) outcome = connection.Send(request);
  if (outcome == Outcome::kDone) outcome = connection.Read(code);
  std::string text;
  for (char c; outcome == Outcome::kDone && (outcome = connection.Read(c)) == Outcome::kDone;) {
    if (c == '\0') {
      // Stored only once the closing NUL has come, so a partial answer never reaches the globals.
      ResultCode = static_cast<std::uint8_t>(code);
      ResultStr = std::move(text);
      return;
    }
    // Surplus characters are read but dropped, so that the closing NUL is still found.
    if (text.size() < kMaxString) text += c;
  }
  Fail();
  if (outcome == Outcome::kTimedOut && notice_) {
    // Rounded up: a limit of 1500 ms is shown as 2.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(time_out).count();
    notice_(Cp866("Драйвер не ответил за " + std::to_string(seconds) + " с: команда могла быть выполнена на ФР"));
  }
}

}  // namespace galmin::shell
