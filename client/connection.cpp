/*
 * Speaks the driver's framing over a Unix stream socket. Connect opens the socket, and each Call
 * then sends one request whole and reads until a complete reply stands in pending_. Bytes after
 * that reply stay there for the next Call, so replies are paired with requests by order alone, and
 * Connect must have succeeded before the first Call.
 */
#include "connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaldo_call {
namespace {

// A driver's text is at most 255 bytes; a peer that sends far more is not one.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Connection::Connect(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed, so a path shorter than sun_path keeps a zero byte behind it; an
  // equal length would leave none.
  if (socket_path.size() >= sizeof address.sun_path) return "the socket name is too long";
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::strerror(errno);
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Copied before close(), which may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return why;
  }
  return {};
}

std::optional<Reply> Connection::Call(std::uint8_t code, std::string_view params, std::string& error) {
  std::string request(1, static_cast<char>(code));
  request.append(params);
  request.push_back('\0');
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("the request could not be sent: ") + std::strerror(errno);
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The result code itself may be a zero byte: the end is the first zero after it.
  for (;;) {
    if (pending_.size() >= 2) {
      const std::size_t zero = pending_.find('\0', 1);
      if (zero != std::string::npos) {
        // The bytes 00 4F 4B 00 put the zero at index 3: result 0, text "OK", and four bytes
        // erased.
        Reply reply{static_cast<std::uint8_t>(pending_[0]), pending_.substr(1, zero - 1)};
        pending_.erase(0, zero + 1);
        return reply;
      }
    }
    // Checked only while no full reply is found, so pending_ passes the limit by at most one
    // 4096-byte read.
    if (pending_.size() > kMaxReplyBytes) {
      error = "the peer on the socket sends no driver's reply";
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      error = "the driver closed the connection before it answered";
      return std::nullopt;
    }
    if (n < 0) {
      error = std::string("the reply could not be read: ") + std::strerror(errno);
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kaldo_call
