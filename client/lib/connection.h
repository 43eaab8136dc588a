// Connections to the driver's two sockets. A Stream is one socket with the
// waits a call needs: a deadline (or none), "is it still there?" before a
// request goes out, and the line between "nothing left" and "some of it
// left". Connection speaks the binary requests (code, parameter bytes, zero
// byte; replies: result code, text, zero byte), LineConnection the JSON
// lines; both answer requests strictly one at a time and in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo_client {

using Clock = std::chrono::steady_clock;
// No deadline: wait as long as the driver takes.
using Deadline = std::optional<Clock::time_point>;
Deadline DeadlineAfter(int milliseconds);  // 0: none

// A failed call: the errno value, and whether any of the request had left
// (from then on the driver may run it).
struct Failure {
  int error = 0;
  bool sent = false;
};

class Stream {
 public:
  Stream() = default;
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // 0 when connected, else the errno value of why not.
  int Connect(const std::string& socket_path);
  void Close();

  // False when the peer is known to be gone, or has said something nobody
  // asked for (a reply that came after its call gave up): either way the
  // next request must go out on a new connection.
  bool Usable() const;

  // The whole of `bytes`, or a failure (after which the stream is closed).
  // A failure before the first byte left has sent == false; a failure
  // after it is told ECONNRESET or ETIMEDOUT, never EPIPE: EPIPE always
  // means that nothing of the request left.
  Failure Send(std::string_view bytes, const Deadline& deadline);

  // Reads what has come into `pending`: 0, or the errno value (ECONNRESET
  // at the end of the stream, ETIMEDOUT at the deadline, EAGAIN without
  // waiting when `wait` is false and nothing is there). Closed on failure
  // but EAGAIN.
  int Receive(std::string& pending, const Deadline& deadline, bool wait = true);

 private:
  int Fail(int error);
  int fd_ = -1;
};

struct Reply {
  int result = -1;   // the driver's result code
  std::string text;  // code page 866
};

// The binary socket. One request may be outstanding between Send and
// Receive; Call is the two in one.
class Connection {
 public:
  Stream& stream() { return stream_; }
  const Stream& stream() const { return stream_; }
  void Close();
  // Connected, and nothing heard that nobody asked for (see Stream::Usable).
  bool Usable() const { return pending_.empty() && stream_.Usable(); }

  // `params` must hold no zero byte; the connection must be usable.
  Failure Send(std::uint8_t code, std::string_view params, const Deadline& deadline);
  // A failure has sent == true: the request had left.
  std::optional<Failure> Receive(Reply& reply, const Deadline& deadline, bool wait = true);
  // 0 with the reply, or the failure, after which the connection is closed.
  Failure Call(std::uint8_t code, std::string_view params, Reply& reply, const Deadline& deadline);

  bool Outstanding() const { return outstanding_; }

 private:
  std::optional<Reply> Take();

  Stream stream_;
  std::string pending_;
  bool outstanding_ = false;
};

// The JSON-lines socket: one line out, one line back.
class LineConnection {
 public:
  Stream& stream() { return stream_; }
  void Close();
  bool Usable() const { return pending_.empty() && stream_.Usable(); }
  // `line` without its line end, which must hold none; the connection must be usable.
  Failure Call(std::string_view line, std::string& reply, const Deadline& deadline);

 private:
  Stream stream_;
  std::string pending_;
};

// The longest line either side of the JSON socket may send.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

}  // namespace kaldo_client
