// A stand-in for the driver's service socket, for client tests: listens on
// a path, reads each request (code byte, parameter bytes up to and
// including the zero byte), records it and answers what the test scripted.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaldo_test {

struct FakeRequest {
  std::uint8_t code = 0;
  std::string params;  // the zero byte that ended the request included
};

struct FakeReply {
  std::string bytes;     // sent as they are
  bool hang_up = false;  // close the connection after them
};

class FakeDriver {
 public:
  using Script = std::function<FakeReply(const FakeRequest&)>;

  // Result code 0 and "CC,00" (CC the request's code) unless scripted.
  explicit FakeDriver(std::string path);
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  void SetScript(Script script);
  // Answers every request with result code `al` and `text`.
  void Answer(std::uint8_t al, std::string text);
  std::vector<FakeRequest> Requests() const;
  int Connections() const;

  // A reply in the wire format: result code, text, zero byte.
  static FakeReply Reply(std::uint8_t al, const std::string& text);

 private:
  void Serve();
  void Converse(int fd);

  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  Script script_;
  std::vector<FakeRequest> requests_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace kaldo_test
