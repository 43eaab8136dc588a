/*
 * Carries requests over a Unix stream socket, blocking until a whole reply has come. Connect opens
 * the descriptor; Call writes the request, then gathers bytes in pending_ until one reply can be
 * cut off its front. A failed exchange drops both descriptor and buffered bytes, so a half-read
 * reply is not taken for the answer to a later request.
 */
#include "connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaldo_client {
namespace {

// A driver's text is at most 255 bytes: a peer that sends more is not one.
constexpr std::size_t kMaxReplyBytes = 1 + 255 + 1;

}  // namespace

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

// The error arrives by value, so an errno passed in survives whatever close() does to errno.
int Connection::Fail(int error) {
  Close();
  return error;
}

int Connection::Connect(const std::string& socket_path) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the closing zero that address{} supplies: with Linux's 108 bytes,
  // 107 is the longest accepted.
  if (socket_path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Fail(errno);
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : Fail(errno);
}

int Connection::Call(std::uint8_t code, std::string_view params, Reply& reply, bool& sent) {
  sent = false;
  if (fd_ < 0) return ENOTCONN;
  std::string request(1, static_cast<char>(code));
  request.append(params);
  request.push_back('\0');
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : EPIPE);
    sent = true;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The result code itself may be a zero byte: the end is the first zero after it.
  for (;;) {
    if (pending_.size() >= 2) {
      // Bytes 00 4F 4B 00 give zero = 3, result 0 and the text "OK"; all four bytes are then
      // erased, and what follows stays for the next call.
      const std::size_t zero = pending_.find('\0', 1);
      if (zero != std::string::npos && zero < kMaxReplyBytes) {
        reply.result = static_cast<unsigned char>(pending_[0]);
        reply.text = pending_.substr(1, zero - 1);
        pending_.erase(0, zero + 1);
        return 0;
      }
      // The terminator can stand at index 256 at the latest, so with 257 bytes held and none
      // found, further reading cannot complete the reply.
      if (pending_.size() >= kMaxReplyBytes) return Fail(EPROTO);
    }
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Fail(ECONNRESET);
    if (n < 0) return Fail(errno);
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kaldo_client
