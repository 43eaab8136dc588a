#include "support/flood_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kaldo_test {
namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, kComPort = 44;

// Offers and asks for binary transmission and suppressed go-aheads, and asks
// for the COM port option: every answer the client's requests need.
const std::vector<std::uint8_t> kGreeting{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DO, kComPort};

}  // namespace

FloodServer::FloodServer(Options options) : options_(std::move(options)) {
  while (chunk_.size() < 16384 && !options_.flood.empty()) {
    chunk_.insert(chunk_.end(), options_.flood.begin(), options_.flood.end());
  }
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

FloodServer::~FloodServer() {
  if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (const int fd : {listen_, stop_[0], stop_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void FloodServer::Run() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ++accepted_;
    Serve(fd);
    ::close(fd);
  }
}

void FloodServer::Serve(int fd) {
  const auto until = std::chrono::steady_clock::now() + options_.limit;
  std::vector<std::uint8_t> out;  // goes before the flood's next piece
  request_.clear();
  if (options_.acknowledges) out = kGreeting;
  std::size_t at = 0;  // where in the chunk the next piece starts
  // False once the client closed the connection.
  const auto send_some = [&](const std::uint8_t* bytes, std::size_t count, std::size_t& sent) {
    const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n >= 0 || errno == EAGAIN || errno == EINTR;
  };
  bool open = true;
  while (open && std::chrono::steady_clock::now() < until) {
    const short events = static_cast<short>(POLLOUT | (options_.acknowledges ? POLLIN : 0));
    pollfd p[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 2, 100) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) return;
    if ((p[0].revents & (POLLHUP | POLLERR)) != 0) open = false;
    if (open && (p[0].revents & POLLIN) != 0) {
      std::uint8_t bytes[4096];
      const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) open = false;
      if (got > 0) Acknowledge(bytes, static_cast<std::size_t>(got), out);
    }
    if (!open || (p[0].revents & POLLOUT) == 0) continue;
    std::size_t sent = 0;
    if (!out.empty()) {
      open = send_some(out.data(), out.size(), sent);
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
      continue;
    }
    if (chunk_.empty()) continue;
    open = send_some(chunk_.data() + at, chunk_.size() - at, sent);
    at = (at + sent) % chunk_.size();
    // The rest of a pattern cut short goes first next time, so that an
    // answer never lands inside one.
    if (const std::size_t into = at % options_.flood.size(); into != 0) {
      out.assign(chunk_.begin() + static_cast<std::ptrdiff_t>(at),
                 chunk_.begin() + static_cast<std::ptrdiff_t>(at + options_.flood.size() - into));
      at = (at + options_.flood.size() - into) % chunk_.size();
    }
  }
  if (!open) ++closed_by_client_;
}

void FloodServer::Acknowledge(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (request_.empty()) {
      if (b == IAC) request_.push_back(b);
      continue;
    }
    request_.push_back(b);
    if (request_.size() == 2 && b != SB) {
      request_.clear();
      continue;
    }
    const std::size_t n = request_.size();
    if (n >= 5 && request_[n - 2] == IAC && b == SE) {
      // IAC SB option command value... IAC SE: the same value back, the command plus 100.
      if (request_[2] == kComPort) {
        std::vector<std::uint8_t> reply(request_);
        reply[3] = static_cast<std::uint8_t>(reply[3] + 100);
        out.insert(out.end(), reply.begin(), reply.end());
      }
      request_.clear();
    } else if (n > 64) {
      request_.clear();
    }
  }
}

}  // namespace kaldo_test
