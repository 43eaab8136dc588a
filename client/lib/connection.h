// One connection to the driver's socket: requests out (code, parameter bytes,
// zero byte), replies in (result code, text, zero byte), in order. No time-out:
// a call lasts as long as the driver's exchange with the register.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kaldo_client {

struct Reply {
  int result = -1;   // the driver's result code
  std::string text;  // code page 866
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // 0 when connected, else the errno value of why not.
  int Connect(const std::string& socket_path);
  void Close();

  // 0 with the reply, or the errno value of the failure, after which the
  // connection is closed. `sent` tells whether any of the request left:
  // from then on the command may run. `params` must hold no zero byte.
  int Call(std::uint8_t code, std::string_view params, Reply& reply, bool& sent);

 private:
  int Fail(int error);

  int fd_ = -1;
  std::string pending_;  // bytes read beyond the last reply
};

}  // namespace kaldo_client
