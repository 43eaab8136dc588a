#include "connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kaldo_client {
namespace {

// A driver's text is at most 255 bytes: a peer that sends more is not one.
constexpr std::size_t kMaxReplyBytes = 1 + 255 + 1;

// poll()'s time-out for a deadline: -1 for none, else the milliseconds left
// (rounded up, so that a wait never ends before its deadline).
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// 0 when `events` came, else ETIMEDOUT or poll()'s errno.
int WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = PollTimeout(deadline);
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return 0;  // errors and hang-ups are found by the read or write itself
    if (n < 0 && errno != EINTR) return errno;
    if (n == 0 && timeout >= 0 && PollTimeout(deadline) == 0) return ETIMEDOUT;
  }
}

}  // namespace

Deadline DeadlineAfter(int milliseconds) {
  if (milliseconds <= 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

Stream::~Stream() { Close(); }

void Stream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Stream::Fail(int error) {
  Close();
  return error;
}

int Stream::Connect(const std::string& socket_path) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail(errno);
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // Blocking: a call without a deadline waits in recv() alone; every other
  // wait is poll()'s, each system call saying MSG_DONTWAIT where it must not block.
  return rc == 0 ? 0 : Fail(errno);
}

bool Stream::Usable() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // Readable between calls is an end of stream or bytes nobody asked for.
  return n == 0;
}

Failure Stream::Send(std::string_view bytes, const Deadline& deadline) {
  if (fd_ < 0) return {ENOTCONN, false};
  bool sent = false;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent = true;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int error = n < 0 ? errno : EPIPE;
    if (error == EAGAIN || error == EWOULDBLOCK) error = WaitFor(fd_, POLLOUT, deadline);
    if (error == 0) continue;
    // Half a request may have reached the driver: it is no longer "not sent".
    if (sent && error == EPIPE) error = ECONNRESET;
    return {Fail(error), sent};
  }
  return {0, sent};
}

int Stream::Receive(std::string& pending, const Deadline& deadline, bool wait) {
  if (fd_ < 0) return ENOTCONN;
  for (;;) {
    if (wait && deadline) {
      if (const int error = WaitFor(fd_, POLLIN, deadline); error != 0) return Fail(error);
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, wait && !deadline ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      return 0;
    }
    if (n == 0) return Fail(ECONNRESET);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
    if (!wait) return EAGAIN;
  }
}

void Connection::Close() {
  stream_.Close();
  pending_.clear();
  outstanding_ = false;
}

Failure Connection::Send(std::uint8_t code, std::string_view params, const Deadline& deadline) {
  if (outstanding_) return {EBUSY, false};
  std::string request(1, static_cast<char>(code));
  request.append(params);
  request.push_back('\0');
  const Failure failure = stream_.Send(request, deadline);
  if (failure.error != 0) {
    Close();
    return failure;
  }
  outstanding_ = true;
  return {};
}

std::optional<Reply> Connection::Take() {
  // The result code itself may be a zero byte: the end is the first zero after it.
  if (pending_.size() < 2) return std::nullopt;
  const std::size_t zero = pending_.find('\0', 1);
  if (zero == std::string::npos || zero >= kMaxReplyBytes) return std::nullopt;
  Reply reply{static_cast<unsigned char>(pending_[0]), pending_.substr(1, zero - 1)};
  pending_.erase(0, zero + 1);
  return reply;
}

std::optional<Failure> Connection::Receive(Reply& reply, const Deadline& deadline, bool wait) {
  if (!outstanding_) return Failure{EINVAL, false};
  for (;;) {
    if (auto taken = Take()) {
      reply = std::move(*taken);
      outstanding_ = false;
      return std::nullopt;
    }
    // The same rule for every peer: no zero byte within a driver's longest reply.
    if (pending_.size() >= kMaxReplyBytes) {
      Close();
      return Failure{EPROTO, true};
    }
    const int error = stream_.Receive(pending_, deadline, wait);
    if (error == EAGAIN) return Failure{EAGAIN, true};
    if (error != 0) {
      Close();
      return Failure{error, true};
    }
  }
}

Failure Connection::Call(std::uint8_t code, std::string_view params, Reply& reply, const Deadline& deadline) {
  if (const Failure failure = Send(code, params, deadline); failure.error != 0) return failure;
  if (const auto failure = Receive(reply, deadline)) return *failure;
  return {0, true};
}

void LineConnection::Close() {
  stream_.Close();
  pending_.clear();
}

Failure LineConnection::Call(std::string_view line, std::string& reply, const Deadline& deadline) {
  std::string request(line);
  request.push_back('\n');
  if (const Failure failure = stream_.Send(request, deadline); failure.error != 0) {
    Close();
    return failure;
  }
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos && end <= kMaxLineBytes) {
      reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return {0, true};
    }
    if (pending_.size() > kMaxLineBytes) {
      Close();
      return {EPROTO, true};
    }
    if (const int error = stream_.Receive(pending_, deadline); error != 0) {
      Close();
      return {error, true};
    }
  }
}

}  // namespace kaldo_client
