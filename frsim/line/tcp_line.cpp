/*
 * Serves one TCP client at a time as the far end of the register's line. Listen opens the socket;
 * after that Read is where connections are accepted, and Write sends to the client held at that
 * moment, so a caller who arrives during an answer waits for the next Read. Both work on
 * client_fd_, where -1 means no client, and both take a lost connection for a quiet line, not a
 * failure. Their waits also poll stop_fd, so that a stop signal can end them.
 */
#include "line/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace frsim {
namespace {

constexpr std::string_view kScheme = "tcp://";

// A client that vanished without a word is found out by keep-alive probes:
// after this much silence, then every interval, given up after the count.
constexpr int kKeepIdleSeconds = 10;
// With 10 seconds of silence and three unanswered probes 5 seconds apart, a dead client is given
// up after about 25 seconds.
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepCount = 3;

struct Address {
  std::string host;
  std::string port;
};

// tcp://HOST:PORT with brackets around an IPv6 host; nothing else.
std::optional<Address> ParseLink(const std::string& link) {
  if (!IsTcpLink(link)) return std::nullopt;
  std::string_view rest = std::string_view(link).substr(kScheme.size());
  Address address;
  std::size_t colon;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    // In [::1]:9100 the closing bracket is at index 4, so the host is the three characters ::1 and
    // the colon that counts is at index 5.
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    address.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.find(':');
    // A second colon means an IPv6 host without brackets, where host and port cannot be told
    // apart.
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    address.host = rest.substr(0, colon);
  }
  address.port = rest.substr(colon + 1);
  unsigned port = 0;
  // from_chars accepts no blank or sign here, and `end` shows whether it stopped early, so 80x is
  // refused, as is 65536. Port 0 passes.
  const auto [end, ec] = std::from_chars(address.port.data(), address.port.data() + address.port.size(), port);
  if (address.host.empty() || address.port.empty() || ec != std::errc() ||
      end != address.port.data() + address.port.size() || port > 65535) {
    return std::nullopt;
  }
  return address;
}

std::string Describe(const sockaddr_storage& address) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "tcp://?";
  }
  const std::string h = address.ss_family == AF_INET6 ? "[" + std::string(host) + "]" : host;
  return std::string(kScheme) + h + ":" + port;
}

// The deadline must be set. One that has passed gives zero, because ppoll rejects a negative
// timeout; 1.5 seconds left gives {1, 500000000}.
timespec Left(std::optional<std::chrono::steady_clock::time_point> deadline) {
  const auto nanos = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now()).count());
  return timespec{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
}

}  // namespace

bool IsTcpLink(const std::string& link) { return link.starts_with(kScheme); }

std::unique_ptr<TcpLine> TcpLine::Listen(const std::string& link, unsigned baud, std::string& error) {
  const std::optional<Address> address = ParseLink(link);
  if (!address) {
    error = link + " is not tcp://HOST:PORT";
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found); rc != 0) {
    error = "cannot find " + address->host + ": " + gai_strerror(rc);
    return nullptr;
  }
  std::unique_ptr<TcpLine> line(new TcpLine());
  line->baud_ = baud;
  const int on = 1;
  // A name can resolve to several addresses, and the first that can be bound and listened on wins.
  // `error` may still hold an earlier address's failure then, so callers must go by the returned
  // pointer.
  for (const addrinfo* a = found; a != nullptr && line->listen_fd_ < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) {
      line->listen_fd_ = fd;
    } else {
      error = "cannot listen on " + link + ": " + std::strerror(errno);
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (line->listen_fd_ < 0) return nullptr;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  // The address is asked back from the kernel because for port 0 the link does not tell which port
  // was taken.
  getsockname(line->listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
  line->where_ = Describe(bound);
  return line;
}

TcpLine::~TcpLine() {
  DropClient();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void TcpLine::DropClient() {
  if (client_fd_ >= 0) close(client_fd_);
  client_fd_ = -1;
}

void TcpLine::TakeNewcomer() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (client_fd_ >= 0) {
    // The client is still there unless it has hung up (or its connection broke).
    pollfd p{client_fd_, POLLRDHUP, 0};
    // The zero timeout makes this a glance, not a wait. POLLHUP and POLLERR are reported without
    // being requested, and a client that has shut down just its sending side counts as gone too.
    if (poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
      close(fd);
      return;
    }
    DropClient();
  }
  const int on = 1;
  // Paced writes send single bytes, which the kernel could otherwise hold back to join them,
  // spoiling the line's timing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  client_fd_ = fd;
}

LinePort::Wait TcpLine::Read(std::vector<std::uint8_t>& bytes, int stop_fd,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  bytes.clear();
  for (;;) {
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
    timespec timeout{};
    if (deadline) timeout = Left(deadline);
    const int ready = ppoll(fds, client_fd_ >= 0 ? 3 : 2, deadline ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if ((fds[0].revents & POLLIN) != 0) return Wait::kStop;
    if (ready == 0) return Wait::kTimeout;
    if ((fds[1].revents & POLLIN) != 0) TakeNewcomer();
    // If TakeNewcomer changed the client, the poll result belongs to the old descriptor, so the
    // loop polls again. The newcomer is accepted while the old one is still open, so the two
    // numbers differ and the comparison holds.
    if (client_fd_ < 0 || fds[2].fd != client_fd_ || fds[2].revents == 0) continue;
    std::uint8_t buffer[256];
    const ssize_t got = recv(client_fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      bytes.assign(buffer, buffer + got);
      return Wait::kReady;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    DropClient();  // gone: the line waits for the next one
  }
}

LinePort::Wait TcpLine::Write(std::span<const std::uint8_t> bytes, bool paced, int stop_fd) {
  const auto start = std::chrono::steady_clock::now();
  // 8N1: a start bit, eight data bits and a stop bit per byte.
  const auto byte_time = std::chrono::nanoseconds(paced && baud_ > 0 ? 10'000'000'000LL / baud_ : 0);
  std::size_t sent = 0;
  while (sent < bytes.size() && client_fd_ >= 0) {
    std::size_t chunk = bytes.size() - sent;
    // At 9600 baud a byte takes 1041666 ns, so the third one is due 3124998 ns after `start`.
    // Counting from `start` keeps small delays from adding up. Unpaced, everything left is offered
    // in one send.
    if (byte_time.count() > 0) {
      // A byte reaches the other end when its last bit has, one byte time after the previous one.
      if (Pause(start + byte_time * static_cast<std::int64_t>(sent + 1) - std::chrono::steady_clock::now(), stop_fd) ==
          Wait::kStop) {
        return Wait::kStop;
      }
      chunk = 1;
    }
    const ssize_t written = send(client_fd_, bytes.data() + sent, chunk, MSG_NOSIGNAL);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // The socket's buffer is full. The wait has no time limit, but room in the buffer, a broken
    // connection or a stop ends it.
    if (written < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{client_fd_, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return Wait::kFailed;
      if ((fds[1].revents & POLLIN) != 0) return Wait::kStop;
      continue;
    }
    DropClient();  // the rest of what the register sends is lost with the client
  }
  return Wait::kReady;
}

// The deadline is fixed once, so an interrupted wait does not grow. A time of zero or less still
// looks at stop_fd once.
LinePort::Wait TcpLine::Pause(std::chrono::nanoseconds time, int stop_fd) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    pollfd stop{stop_fd, POLLIN, 0};
    const timespec timeout = Left(deadline);
    const int ready = ppoll(&stop, 1, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 ? Wait::kStop : Wait::kReady;
  }
}

}  // namespace frsim
