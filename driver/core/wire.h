// The wire contract of the service socket: a request is the command code, the
// parameter bytes and one zero byte; a reply is the result code, the result
// text up to its first zero byte, and one zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kaldo::core {

// The longest parameter text a command takes.
inline constexpr std::size_t kParamCapacity = 255;
// A request keeps one byte more, so that a longer text is told from one that
// fills the capacity (and refused, never cut).
inline constexpr std::size_t kKeptParamBytes = kParamCapacity + 1;
// A request still without its zero byte after this many bytes ends its connection.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr std::uint8_t kVersionAnswer = 0xBB;

struct Request {
  std::uint8_t code = 0;
  std::string params;  // at most kKeptParamBytes bytes
};

struct Reply {
  std::uint8_t al = 0;
  std::string text;
};

// The bytes of a reply: the text is cut at its first zero byte.
std::string EncodeReply(const Reply& reply);

// Collects the requests of one connection from the bytes as they arrive, in
// pieces of any size.
class RequestParser {
 public:
  // False once a request has grown beyond kMaxRequestBytes; the connection
  // must then be closed and nothing more is parsed.
  bool Feed(std::string_view bytes, std::deque<Request>& complete);
  // The same, stopping once `complete` holds `max_complete` requests;
  // `consumed` tells how many bytes were taken, so the rest can stay unread.
  bool Feed(std::string_view bytes, std::deque<Request>& complete, std::size_t max_complete, std::size_t& consumed);
  // True while a request has begun but its zero byte has not come.
  bool InRequest() const { return have_code_; }

 private:
  bool have_code_ = false;
  bool overflow_ = false;
  std::size_t length_ = 0;
  Request current_;
};

using ServiceHandler = std::function<Reply(std::uint8_t code, std::string_view params)>;

// The binary contract as an endpoint of the server (core/server.h): every
// request is one turn of the register, executed by `handler`.
struct Endpoint;
Endpoint WireEndpoint(int listen_fd, ServiceHandler handler);

}  // namespace kaldo::core
