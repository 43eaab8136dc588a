/*
 * Open claims the socket path, binds and listens, then starts one thread that runs Serve; the
 * destructor wakes that thread through an eventfd, waits for it and removes the path. Serve polls
 * the stop descriptor, the listening socket and the connected clients, gathers bytes per client
 * and passes each complete line to the handler. The handler therefore runs on the serving thread,
 * one line at a time, and a slow one holds up the other clients and the destructor.
 */
#include "control/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace frsim {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Fails for a path that would leave no room for the closing zero byte, which the zeroed structure
// supplies: with a 108-byte sun_path, 107 bytes is the longest.
bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Whether something listens on the socket at `path`.
bool Listening(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: do not take it away
  // A refused connection means a socket file without a listener, and ENOENT that it has gone
  // meanwhile; any other failure, such as missing permission, counts as live, so the path is left
  // alone.
  const bool live = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                    (errno != ECONNREFUSED && errno != ENOENT);
  close(fd);
  return live;
}

bool SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Client {
  int fd;
  std::string pending;
};

}  // namespace

std::unique_ptr<ControlSocket> ControlSocket::Open(const std::string& path, Handler handler, std::string& error) {
  sockaddr_un address{};
  if (!Address(path, address)) {
    error = "control socket path " + path + " is empty or too long";
    return nullptr;
  }
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = "control socket " + path + " exists and is not a socket";
      return nullptr;
    }
    if (Listening(address)) {
      error = "control socket " + path + " is in use by another program";
      return nullptr;
    }
    unlink(path.c_str());
  }
  std::unique_ptr<ControlSocket> control(new ControlSocket());
  control->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (control->listen_fd_ < 0) {
    error = SystemError("cannot create the control socket");
    return nullptr;
  }
  // Owner only from its first moment: the socket moves the register's clock and paper.
  const mode_t old_mask = umask(0177);
  const int bound = bind(control->listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // The mask belongs to the whole process, so it is put back right after bind; 0177 leaves 0600 of
  // 0777.
  umask(old_mask);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(control->listen_fd_, 8) != 0) {
    // The message is built before unlink, which may change errno.
    error = SystemError("cannot listen on the control socket " + path);
    if (bound == 0) unlink(path.c_str());
    return nullptr;
  }
  struct stat own {};
  if (lstat(path.c_str(), &own) == 0) control->inode_ = own.st_ino;
  // Set only once bind and listen have succeeded: with an empty path_ the destructor removes
  // nothing, while from here on it also cleans up when a later step fails.
  control->path_ = path;
  control->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (control->stop_fd_ < 0) {
    error = SystemError("cannot set up the control socket");
    return nullptr;
  }
  control->handler_ = std::move(handler);
  control->thread_ = std::thread([raw = control.get()] { raw->Serve(); });
  return control;
}

ControlSocket::~ControlSocket() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Serve never reads the counter, so the descriptor stays readable and the wake-up holds even
    // if Serve is busy with a command when it is written.
    if (write(stop_fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) thread_.join();
    else thread_.detach();
  }
  struct stat now {};
  if (!path_.empty() && lstat(path_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_ino == inode_)
    unlink(path_.c_str());
  for (const int fd : {listen_fd_, stop_fd_})
    if (fd >= 0) close(fd);
}

void ControlSocket::Serve() {
  std::vector<Client> clients;
  const auto drop = [&clients](std::size_t i) {
    close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    // fds[i + 2] belongs to clients[i], after the two fixed entries. Going from the last client
    // down, a drop shifts only entries already handled; a client accepted below has no entry until
    // the next round.
    for (std::size_t i = clients.size(); i-- > 0;) {
      const short events = fds[i + 2].revents;
      if (events == 0) continue;
      char buffer[1024];
      const ssize_t got = read(clients[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        drop(i);
        continue;
      }
      Client& client = clients[i];
      client.pending.append(buffer, static_cast<std::size_t>(got));
      bool ok = true;
      for (std::size_t end; ok && (end = client.pending.find('\n')) != std::string::npos;) {
        std::string line = client.pending.substr(0, end);
        client.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ok = SendAll(client.fd, handler_(line) + "\n");
      }
      // Complete lines are gone by now, so this measures only the unfinished rest: 4096 bytes may
      // wait for more, 4097 end the connection.
      if (ok && client.pending.size() > kMaxLine) {
        (void)SendAll(client.fd, "error: line longer than " + std::to_string(kMaxLine) + " bytes\n");
        ok = false;
      }
      if (!ok) drop(i);
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (clients.size() >= kMaxClients) {
        (void)SendAll(fd, "error: too many control connections\n");
        close(fd);
        continue;
      }
      // A client that stops reading its replies is dropped, not waited for.
      const timeval limit{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      clients.push_back({fd, ""});
    }
  }
  for (const Client& client : clients) close(client.fd);
}

}  // namespace frsim
