// A hostile serial device server on 127.0.0.1 and a port the kernel picks,
// for tests of the port layer's bounds: it accepts one connection at a time
// and sends `flood` over and over as fast as the connection takes it, for at
// most `limit` per connection, then closes it. With `acknowledges` it also
// reads what the client sends: it greets as an RFC 2217 server does and
// answers each COM port setting as one that takes it. Without, it never reads
// a byte, so the client's writes find no room once the kernel's buffers fill.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kaldo_test {

class FloodServer {
 public:
  struct Options {
    std::vector<std::uint8_t> flood;
    bool acknowledges = false;
    std::chrono::milliseconds limit{30000};
  };
  explicit FloodServer(Options options);
  ~FloodServer();
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  int port() const { return port_; }
  // Connections accepted, and those the client closed before the limit.
  int accepted() const { return accepted_; }
  int closed_by_client() const { return closed_by_client_; }

 private:
  void Run();
  // Serves one connection until the client closes it or the limit passes.
  void Serve(int fd);
  // The answers to the COM port settings among `bytes`, for `out`.
  void Acknowledge(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);

  Options options_;
  std::vector<std::uint8_t> chunk_;    // the flood repeated, one send's worth
  std::vector<std::uint8_t> request_;  // an unfinished subnegotiation from the client
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_by_client_{0};
  std::thread thread_;
};

}  // namespace kaldo_test
