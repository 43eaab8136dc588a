// A client of the driver's JSON-lines socket for tests: connects to
// <rundir>/kaldo-VV.json, sends one object (or any bytes) a line, and reads
// one reply line with a deadline, parsed or as it came.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kaldo_test {

class JsonClient {
 public:
  JsonClient() = default;
  // Connects at once (see connected()).
  explicit JsonClient(const std::string& socket_path) { Connect(socket_path); }
  ~JsonClient();
  JsonClient(const JsonClient&) = delete;
  JsonClient& operator=(const JsonClient&) = delete;

  // Connects; retries until `wait` has passed when the socket is not there yet.
  bool Connect(const std::string& socket_path, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  bool connected() const { return fd_ >= 0; }
  void Close();

  // Sends the bytes as they are (a test's bad lines); false when the connection refuses them.
  bool Send(const std::string& bytes);
  bool Send(const char* bytes) { return Send(std::string(bytes)); }
  // Sends `request` as one line.
  bool Send(const nlohmann::json& request) { return Send(request.dump() + "\n"); }
  // The next reply line without its "\n"; nothing when the connection ends or `deadline` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // The next reply line parsed; nothing as above, or when it is not JSON (a test failure then).
  std::optional<nlohmann::json> Read(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Send, then Read; null when no reply came.
  nlohmann::json Ask(const nlohmann::json& request, std::chrono::milliseconds deadline = std::chrono::seconds(60));

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace kaldo_test
