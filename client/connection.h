// One connection to the driver's socket: requests out (code, parameter bytes,
// zero byte), replies in (result code, text, zero byte), in order. No time-out:
// a call lasts as long as the driver's exchange with the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo_call {

struct Reply {
  std::uint8_t result = 0;
  std::string text;  // code page 866
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Empty when connected, else why not.
  std::string Connect(const std::string& socket_path);
  // Nothing when the driver does not answer the request; `error` then says why.
  // `params` must hold no zero byte.
  std::optional<Reply> Call(std::uint8_t code, std::string_view params, std::string& error);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read beyond the last reply
};

}  // namespace kaldo_call
