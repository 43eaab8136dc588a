/*
 * Speaks a zero-terminated request and reply protocol over a Unix stream socket. A request is
 * written whole; a reply is gathered in a buffer that outlives the call, because one read may
 * bring part of a reply or several. ReadReply cuts one reply off the front and leaves the rest for
 * the next call. Each wait turns a fixed end time into the milliseconds left, so retries and
 * interrupted calls do not lengthen it.
 */
#include "support/wire_client.h"

#include <iconv.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kaldo_test {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // Clamped because poll takes a negative timeout as waiting for ever.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

WireClient::~WireClient() { Close(); }

WireClient::WireClient(WireClient&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  // Gives up the descriptor so that only one object closes it.
  other.fd_ = -1;
}

WireClient& WireClient::operator=(WireClient&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
  }
  return *this;
}

bool WireClient::Connect(const std::string& socket_path, std::chrono::milliseconds wait) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero, which comes from the zeroed structure.
  if (socket_path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const auto until = Clock::now() + wait;
  for (;;) {
    // Each attempt gets a new socket, as the failed one is closed below.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    Close();
    // Checked after the attempt, so a `wait` of zero still tries once.
    if (Clock::now() >= until) return false;
    // The daemon may not have bound yet; this is a bounded wait for that event.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WireClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Unread bytes go too, or they would be taken for a reply on the next connection.
  buffer_.clear();
}

void WireClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool WireClient::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may accept only part, so the loop continues with the remainder. MSG_NOSIGNAL makes a
    // broken connection an error instead of a SIGPIPE that ends the test.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WireClient::SendRequest(std::uint8_t code, std::string_view params) {
  std::string request(1, static_cast<char>(code));
  request += params;
  request += '\0';
  return SendRaw(request);
}

// May read beyond `count`; the surplus stays in the buffer.
bool WireClient::Fill(std::size_t count, Clock::time_point until) {
  while (buffer_.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool WireClient::FillUntilZero(std::size_t from, Clock::time_point until, std::size_t& zero) {
  for (;;) {
    zero = buffer_.find('\0', from);
    if (zero != std::string::npos) return true;
    // Asking for one byte more than is held forces at least one new read.
    if (!Fill(buffer_.size() + 1, until)) return false;
  }
}

std::optional<WireReply> WireClient::ReadReply(std::chrono::milliseconds deadline) {
  if (fd_ < 0) return std::nullopt;
  const auto until = Clock::now() + deadline;
  std::size_t zero = 0;
  // The search starts at 1 because the result code may itself be zero.
  if (!Fill(1, until) || !FillUntilZero(1, until, zero)) return std::nullopt;
  // For 00 4F 4B 00 the terminator is at 3: the code is 0, the text is the two bytes "OK", and
  // four bytes are erased.
  WireReply reply{static_cast<std::uint8_t>(buffer_[0]), buffer_.substr(1, zero - 1)};
  buffer_.erase(0, zero + 1);
  return reply;
}

bool WireClient::WaitClosed(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Bytes that arrive while waiting are dropped, not buffered, so ReadReply cannot return them
    // later.
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return !(n < 0 && errno == EINTR);
  }
}

std::optional<WireReply> WireClient::Call(std::uint8_t code, std::string_view params,
                                          std::chrono::milliseconds deadline) {
  if (!SendRequest(code, params)) return std::nullopt;
  return ReadReply(deadline);
}

std::optional<WireReply> CallOnce(const std::string& socket_path, std::uint8_t code, std::string_view params,
                                  std::chrono::milliseconds deadline) {
  // Its destructor closes the connection on every return.
  WireClient client;
  if (!client.Connect(socket_path)) return std::nullopt;
  return client.Call(code, params, deadline);
}

std::string To866(std::string_view utf8) {
  iconv_t cd = ::iconv_open("CP866", "UTF-8");
  // Without a converter the text comes back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string input(utf8);
  // CP866 uses one byte per character and UTF-8 at least one, so the input's size is enough.
  std::string out(input.size(), '\0');
  char* in = input.data();
  char* o = out.data();
  std::size_t in_left = input.size(), out_left = out.size();
  ::iconv(cd, &in, &in_left, &o, &out_left);
  ::iconv_close(cd);
  // Trims the unused tail: ten Cyrillic letters take 20 bytes in UTF-8, leave 10 unused and give
  // 10.
  out.resize(out.size() - out_left);
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace kaldo_test
