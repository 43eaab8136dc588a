/*
 * Translates between socket bytes and service calls. RequestParser cuts the stream into requests
 * and keeps a half-received one between calls; WireReader repacks each as one string, code byte
 * first; the endpoint's handle turns that string into a one-step task that calls the handler and
 * encodes its reply.
 */
#include "core/wire.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/server.h"

namespace kaldo::core {
namespace {

// A request travels through the server as its code byte and its parameters.
class WireReader : public RequestReader {
 public:
  bool Feed(std::string_view bytes, std::deque<std::string>& complete, std::size_t max_complete,
            std::size_t& consumed) override {
    std::deque<Request> requests;
    // The min keeps the unsigned subtraction from wrapping: with 40 held and a limit of 32 the
    // room is 0.
    const std::size_t room = max_complete - std::min(max_complete, complete.size());
    const bool ok = parser_.Feed(bytes, requests, room, consumed);
    // Runs even when the parser failed, so requests completed before the overlong one are still
    // passed on.
    for (Request& request : requests) {
      std::string bytes_of(1, static_cast<char>(request.code));
      bytes_of += request.params;
      complete.push_back(std::move(bytes_of));
    }
    return ok;
  }

 private:
  RequestParser parser_;
};

}  // namespace

std::string EncodeReply(const Reply& reply) {
  // Without the cut, a zero byte inside the text would end the reply early and the rest would be
  // read as the next one.
  const std::string_view text(reply.text.data(), ::strnlen(reply.text.data(), reply.text.size()));
  std::string bytes;
  bytes.reserve(text.size() + 2);
  bytes += static_cast<char>(reply.al);
  bytes += text;
  bytes += '\0';
  return bytes;
}

bool RequestParser::Feed(std::string_view bytes, std::deque<Request>& complete) {
  std::size_t consumed = 0;
  return Feed(bytes, complete, SIZE_MAX, consumed);
}

bool RequestParser::Feed(std::string_view bytes, std::deque<Request>& complete, std::size_t max_complete,
                         std::size_t& consumed) {
  consumed = 0;
  if (overflow_) return false;
  const std::size_t total = bytes.size();
  while (!bytes.empty() && complete.size() < max_complete) {
    if (!have_code_) {
      // The first byte is taken as the code whatever its value, so a code of 0 is not mistaken for
      // the end of a request.
      current_ = Request{static_cast<std::uint8_t>(bytes.front()), {}};
      have_code_ = true;
      length_ = 0;
      bytes.remove_prefix(1);
      continue;
    }
    const std::size_t zero = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, zero);
    // Counts every parameter byte, including those not kept: a 300-byte text has length 300 but
    // keeps 256, enough to show it exceeds 255.
    length_ += piece.size();
    if (length_ > kMaxRequestBytes) {
      overflow_ = true;
      return false;
    }
    if (current_.params.size() < kKeptParamBytes) {
      current_.params.append(piece.substr(0, kKeptParamBytes - current_.params.size()));
    }
    if (zero == std::string_view::npos) {
      bytes = {};
      break;
    }
    // The moved-from request is not read again: the next code byte assigns a fresh one.
    complete.push_back(std::move(current_));
    have_code_ = false;
    bytes.remove_prefix(zero + 1);
  }
  consumed = total - bytes.size();
  return true;
}

Endpoint WireEndpoint(int listen_fd, ServiceHandler handler) {
  Endpoint endpoint;
  endpoint.listen_fd = listen_fd;
  endpoint.new_reader = [] { return std::make_unique<WireReader>(); };
  endpoint.handle = [handler = std::move(handler)](std::string request) {
    Work work;
    // The handler is the copy held inside endpoint.handle, taken by reference, so the task must
    // not outlive that function object. The request is never empty, as WireReader puts the code
    // byte first.
    work.task = OneStep([&handler, request = std::move(request)] {
      const auto code = static_cast<std::uint8_t>(request.front());
      Reply reply;
      try {
        reply = handler(code, std::string_view(request).substr(1));
      } catch (...) {
        reply = Reply{1, {}};  // never an answer of an earlier call, never a dead driver
      }
      return EncodeReply(reply);
    });
    return work;
  };
  return endpoint;
}

}  // namespace kaldo::core
