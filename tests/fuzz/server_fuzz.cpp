// Plays a script of clients against the service loop: connections that come
// and go, send any bytes in any pieces, floods, half-closes, readers and
// non-readers, with room for four connections only. Every reply must be the
// answer of the client's own next request, in order, and a fresh client must
// be served at the end.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/server.h"
#include "core/wire.h"

namespace {

using namespace kaldo::core;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::size_t kBound = 4;
constexpr std::size_t kMaxClients = 8;

struct Client {
  int fd = -1;
  RequestParser model;  // what the server should make of the bytes sent
  std::deque<Request> expected;
  bool overflow = false;
  std::string received;
};

int Connect(const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Send(Client& c, std::string_view bytes) {
  if (c.fd < 0 || bytes.empty()) return;
  const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n <= 0 || c.overflow) return;
  c.overflow = !c.model.Feed(bytes.substr(0, static_cast<std::size_t>(n)), c.expected);
}

// Reads what has come, waiting up to `wait_ms` for more; false at the end of the connection.
bool Receive(Client& c, int wait_ms) {
  pollfd p{c.fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) c.received.append(buffer, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EAGAIN);
}

// The replies received so far are the echoes of the first requests sent.
std::size_t CheckReplies(const Client& c) {
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < c.received.size()) {
    const std::size_t zero = c.received.find('\0', at + 1);
    if (zero == std::string::npos) break;
    Require(count < c.expected.size());
    const Request& r = c.expected[count];
    Require(static_cast<std::uint8_t>(c.received[at]) == r.code);
    Require(c.received.compare(at + 1, zero - at - 1, r.params) == 0);
    ++count;
    at = zero + 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int run = 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name: nothing on disk to clean up.
  const int name_length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "kaldo-fuzz-%d-%d",
                                        static_cast<int>(::getpid()), run++);
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_length);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  Require(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0);
  Require(::listen(listener, 64) == 0);
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  const ServiceHandler echo = [](std::uint8_t code, std::string_view params) {
    return Reply{code, std::string(params)};
  };
  std::thread server([&] { Serve(listener, stop, echo, kBound); });

  std::vector<Client> clients;
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const std::uint8_t op = next() % 6;
    Client* c = clients.empty() ? nullptr : &clients[next() % clients.size()];
    if (op == 0 && clients.size() < kMaxClients) {
      clients.emplace_back();
      clients.back().fd = Connect(address, length);
    } else if (op == 1 && c) {
      const std::size_t n = std::min<std::size_t>(next(), size - at);
      Send(*c, std::string_view(reinterpret_cast<const char*>(data + at), n));
      at += n;
    } else if (op == 2 && c && c->fd >= 0) {
      ::shutdown(c->fd, SHUT_WR);
    } else if (op == 3 && c && c->fd >= 0) {
      ::close(c->fd);
      c->fd = -1;
    } else if (op == 4 && c && c->fd >= 0) {
      Receive(*c, 0);
    } else if (op == 5 && c) {
      const std::size_t n = static_cast<std::size_t>(next()) * 64;
      Send(*c, std::string(n, static_cast<char>(next())));
    }
  }
  // Whatever each client still gets follows its own requests in order.
  for (Client& c : clients) {
    if (c.fd < 0) continue;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (CheckReplies(c) < c.expected.size() && std::chrono::steady_clock::now() < until && Receive(c, 20)) {
    }
    CheckReplies(c);
    ::close(c.fd);
  }
  // The loop still serves.
  Client fresh;
  fresh.fd = Connect(address, length);
  Require(fresh.fd >= 0);
  Send(fresh, std::string("\x11" "end\0", 5));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CheckReplies(fresh) < 1 && std::chrono::steady_clock::now() < until) Require(Receive(fresh, 50));
  Require(CheckReplies(fresh) == 1);
  ::close(fresh.fd);

  const std::uint64_t one = 1;
  Require(::write(stop, &one, sizeof one) == sizeof one);
  server.join();
  ::close(stop);
  ::close(listener);
  return 0;
}
