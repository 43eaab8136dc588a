#include "core/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_files.h"

namespace kaldo::core {
namespace {

// A connection stops being read while this much is waiting for it, so that a
// client sending without reading holds a bounded amount of memory.
constexpr std::size_t kMaxQueuedRequests = 32;
constexpr std::size_t kMaxPendingOutput = 64 * 1024;
constexpr int kMaxAcceptsPerRound = 64;

struct Connection {
  platform::UniqueFd fd;
  RequestParser parser;
  std::deque<Request> requests;
  std::string output;
  bool read_closed = false;  // the client sent all it will send
  bool broken = false;       // to be closed without further replies

  bool Paused() const { return requests.size() >= kMaxQueuedRequests || output.size() >= kMaxPendingOutput; }
  bool Finished() const { return broken || (read_closed && requests.empty() && output.empty()); }
};

class Server {
 public:
  Server(int listen_fd, int stop_fd, const ServiceHandler& handler)
      : listen_fd_(listen_fd), stop_fd_(stop_fd), handler_(handler) {
    reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  void Run() {
    for (;;) {
      // While a request waits, look at the sockets without waiting, then execute.
      if (!PollOnce(ready_.empty() ? -1 : 0)) return;
      ExecuteOne();
      Sweep();
    }
  }

 private:
  bool PollOnce(int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    fds.push_back({stop_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, static_cast<short>(accept_paused_ ? 0 : POLLIN), 0});
    for (auto& [id, c] : connections_) {
      short events = 0;
      if (!c.read_closed && !c.Paused()) events |= POLLIN;
      if (!c.output.empty()) events |= POLLOUT;
      fds.push_back({c.fd.Get(), events, 0});
      ids.push_back(id);
    }
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (fds[0].revents != 0) return false;
    if (fds[1].revents & POLLIN) AcceptAll();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      auto it = connections_.find(ids[i]);
      if (it == connections_.end()) continue;
      Connection& c = it->second;
      if (revents & (POLLERR | POLLNVAL)) c.broken = true;
      if (!c.broken && (revents & POLLIN)) ReadFrom(ids[i], c);
      // Hung up completely: nobody is left to take a reply, so nothing of
      // its is executed any more.
      if (revents & POLLHUP) c.broken = true;
      if (!c.broken && (revents & POLLOUT)) Flush(c);
    }
    Sweep();
    return true;
  }

  void AcceptAll() {
    for (int i = 0; i < kMaxAcceptsPerRound; ++i) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        Connection c;
        c.fd.Reset(fd);
        connections_.emplace(next_id_++, std::move(c));
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && reserve_.Valid()) {
        // Out of descriptors: refuse the waiting client instead of letting it
        // wake every poll forever.
        reserve_.Reset();
        const int refused = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        continue;
      }
      // Without a spare descriptor the listening socket would wake every
      // poll at once: leave it until a connection closes.
      if (errno == EMFILE || errno == ENFILE) accept_paused_ = true;
      return;  // EAGAIN or a lasting failure: try again at the next poll
    }
  }

  void ReadFrom(std::uint64_t id, Connection& c) {
    char buffer[16384];
    const ssize_t n = ::recv(c.fd.Get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
      return;
    }
    if (n == 0) {
      c.read_closed = true;
      return;
    }
    const bool had_requests = !c.requests.empty();
    if (!c.parser.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), c.requests)) {
      c.broken = true;
      return;
    }
    if (!had_requests && !c.requests.empty()) ready_.push_back(id);
  }

  void Flush(Connection& c) {
    while (!c.output.empty()) {
      const ssize_t n = ::send(c.fd.Get(), c.output.data(), c.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.output.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      c.broken = true;
      return;
    }
  }

  // One request of the connection whose turn it is.
  void ExecuteOne() {
    while (!ready_.empty()) {
      const std::uint64_t id = ready_.front();
      ready_.pop_front();
      auto it = connections_.find(id);
      if (it == connections_.end() || it->second.broken || it->second.requests.empty()) continue;
      Request request = std::move(it->second.requests.front());
      it->second.requests.pop_front();
      Reply reply;
      try {
        reply = handler_(request.code, request.params);
      } catch (...) {
        reply = Reply{1, {}};  // never an answer of an earlier call, never a dead driver
      }
      // The handler may have taken long; the connection is still in the map
      // because only Sweep removes connections.
      Connection& c = it->second;
      c.output += EncodeReply(reply);
      Flush(c);
      if (!c.requests.empty()) ready_.push_back(id);
      return;
    }
  }

  void Sweep() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.Finished()) {
        it = connections_.erase(it);
        accept_paused_ = false;
        if (!reserve_.Valid()) reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      } else {
        ++it;
      }
    }
  }

  int listen_fd_;
  int stop_fd_;
  const ServiceHandler& handler_;
  platform::UniqueFd reserve_;
  std::map<std::uint64_t, Connection> connections_;
  std::deque<std::uint64_t> ready_;
  std::uint64_t next_id_ = 1;
  bool accept_paused_ = false;
};

}  // namespace

void Serve(int listen_fd, int stop_fd, const ServiceHandler& handler) { Server(listen_fd, stop_fd, handler).Run(); }

}  // namespace kaldo::core
