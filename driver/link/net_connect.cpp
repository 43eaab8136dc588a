/*
 * Opens a non-blocking TCP connection within one time limit shared by all addresses of the host.
 * ConnectTo looks up the host and passes each address to ConnectOne, which starts the connect and
 * polls for its outcome. The first success is tuned by SetForALine and handed over in the result;
 * otherwise the result carries an error text and no descriptor.
 */
#include "link/net_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "link/port_system.h"

namespace kaldo::link {
namespace {

// Keep-alive: the first probe after this much silence, then every interval,
// given up after the count: a vanished server is found within half a minute.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
// With these values a silent peer is given up after about 10 + 3 * 5 = 25 seconds.
constexpr int kKeepCount = 3;

void SetForALine(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

// 0 once connected, else the errno of the failure (ETIMEDOUT at the deadline).
int ConnectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline, platform::UniqueFd& fd) {
  fd.Reset(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!fd.Valid()) return errno;
  if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) == 0) return 0;
  // With either of these errors the connect goes on in the background, so its outcome is awaited
  // below; calling connect again would not restart it.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd.Get(), POLLOUT, 0};
    // The cast to milliseconds rounds down, so one is added to keep poll from waking just before
    // the deadline: 1.7 ms left waits 2 ms. A timeout loops back to the check above, which decides
    // whether time is up.
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) continue;
    int err = 0;
    socklen_t size = sizeof err;
    // A socket turns writable when the connect fails as well as when it succeeds; only SO_ERROR
    // tells which, with 0 for connected.
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) return errno;
    return err;
  }
}

}  // namespace

Connection ConnectTo(const std::string& host, const std::string& service, std::chrono::milliseconds within) {
  Connection result;
  // Taken before the lookup, so time spent resolving a name leaves less for connecting.
  const auto deadline = std::chrono::steady_clock::now() + within;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  // A literal needs no resolver; a name does, and the resolver's own limits
  // bound that wait.
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // With AI_NUMERICHOST set, this code means the host is not an address literal, so it is looked
  // up as a name.
  if (rc == EAI_NONAME) {
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  if (rc != 0) {
    result.error = "cannot find " + host + ": " + ::gai_strerror(rc);
    return result;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  int err = EHOSTUNREACH;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    platform::UniqueFd fd;
    err = ConnectOne(*a, deadline, fd);
    if (err == 0) {
      SetForALine(fd.Get());
      result.fd = std::move(fd);
      return result;
    }
    // The remaining addresses share the same deadline and would have no time left. Any other error
    // moves on to the next address, and the last error is the one reported.
    if (err == ETIMEDOUT) break;
  }
  // An IPv6 host gets its brackets back so that the port stays distinct: "::1" and "4001" read
  // "[::1]:4001".
  const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + service;
  result.error = err == ETIMEDOUT ? "no connection to " + where + " within " + std::to_string(within.count()) + " ms"
                                  : "cannot connect to " + where + ": " + ErrnoText(err);
  return result;
}

}  // namespace kaldo::link
