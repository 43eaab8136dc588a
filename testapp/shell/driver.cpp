#include "shell/driver.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A default directory that is not ours could hold someone else's socket.
bool OwnDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

class Connection {
 public:
  Connection() = default;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Open(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int rc;
    do {
      rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One byte, or nothing when the connection ends.
  bool Read(char& c) {
    while (pos_ == len_) {
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    c = buffer_[pos_++];
    return true;
  }

 private:
  int fd_ = -1;
  char buffer_[512];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

void Fail() {
  ResultCode = eBad;
  ResultStr.clear();
}

}  // namespace

void SetDriverNotice(DriverNotice notice) { notice_ = notice; }

std::string DriverSocketPath() {
  char name[16];
  std::snprintf(name, sizeof name, "/kaldo-%02X.sock", static_cast<unsigned>(kVector));
  const std::string given = Env("KALDO_RUNTIME_DIR");
  if (!given.empty()) return given + name;
  const std::string xdg = Env("XDG_RUNTIME_DIR");
  const std::string dir = !xdg.empty() ? xdg + "/kaldo" : "/tmp/kaldo-" + std::to_string(::geteuid());
  return OwnDirectory(dir) ? dir + name : std::string();
}

void CallDRVI(std::uint8_t Command, std::string ParamString) {
  if (ParamString.size() > kMaxString) ParamString.resize(kMaxString);
  const std::size_t nul = ParamString.find('\0');
  std::string request(1, static_cast<char>(Command));
  request += nul == std::string::npos ? ParamString + '\0' : ParamString.substr(0, nul + 1);
  ResultCode = 0;

  Connection connection;
  if (!connection.Open(DriverSocketPath())) {
    if (notice_) notice_(Cp866("Ошибка при попытке использования драйвера KALDO.EXE"));
    Fail();
    return;
  }
  char code = 0;
  if (!connection.Send(request) || !connection.Read(code)) return Fail();
  std::string text;
  for (char c; connection.Read(c);) {
    if (c == '\0') {
      ResultCode = static_cast<std::uint8_t>(code);
      ResultStr = std::move(text);
      return;
    }
    if (text.size() < kMaxString) text += c;
  }
  Fail();
}

}  // namespace galmin::shell
