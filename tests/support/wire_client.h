// A reference client of the driver's service socket, for tests: connects to
// <rundir>/kaldo-VV.sock, sends requests (code, parameter bytes, zero byte)
// and reads replies (result code, text, zero byte) with bounded waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo_test {

struct WireReply {
  std::uint8_t al = 0;
  std::string text;
};

class WireClient {
 public:
  WireClient() = default;
  ~WireClient();
  WireClient(WireClient&& other) noexcept;
  WireClient& operator=(WireClient&& other) noexcept;
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  // Connects; retries until `wait` has passed when the socket is not there yet.
  bool Connect(const std::string& socket_path, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  bool Connected() const { return fd_ >= 0; }
  void Close();
  // Shuts the sending direction: the driver sees the end of the requests.
  void ShutdownWrite();

  // Sends raw bytes, all of them; false when the connection refuses them.
  bool SendRaw(std::string_view bytes);
  bool SendRequest(std::uint8_t code, std::string_view params);
  // One reply, or nothing when the connection ends or `deadline` passes first.
  std::optional<WireReply> ReadReply(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // True when the driver closes the connection (end of file or reset) before `deadline`.
  bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  std::optional<WireReply> Call(std::uint8_t code, std::string_view params,
                                std::chrono::milliseconds deadline = std::chrono::seconds(30));

  int fd() const { return fd_; }

 private:
  // Fills the buffer until it holds `count` bytes; false on end or deadline.
  bool Fill(std::size_t count, std::chrono::steady_clock::time_point until);
  bool FillUntilZero(std::size_t from, std::chrono::steady_clock::time_point until, std::size_t& zero);

  int fd_ = -1;
  std::string buffer_;
};

// One call on a fresh connection.
std::optional<WireReply> CallOnce(const std::string& socket_path, std::uint8_t code, std::string_view params,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Code page 866 bytes of a UTF-8 text, for parameter and result strings.
std::string To866(std::string_view utf8);

// Bytes as hexadecimal, for failure messages.
std::string Hex(std::string_view bytes);

}  // namespace kaldo_test
