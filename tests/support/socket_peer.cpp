#include "support/socket_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaldo_test {
namespace {

constexpr int kPatienceMs = 10000;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, kPatienceMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

int ListenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

SocketPeer::SocketPeer(std::string path) : path_(std::move(path)), listen_fd_(ListenAt(path_)) {}

SocketPeer::~SocketPeer() {
  if (listen_fd_ < 0) return;
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

int SocketPeer::Accept() {
  if (listen_fd_ < 0 || !Readable(listen_fd_)) return -1;
  return ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string SocketPeer::ReadUntil(int fd, char end) {
  std::string bytes;
  char c;
  while (Readable(fd) && ::recv(fd, &c, 1, 0) == 1) {
    bytes += c;
    if (c == end) return bytes;
  }
  return {};
}

bool SocketPeer::Write(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool SocketPeer::ClosedByClient(int fd) {
  char c;
  return Readable(fd) && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

}  // namespace kaldo_test
