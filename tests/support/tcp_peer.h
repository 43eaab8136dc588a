// A scripted server on 127.0.0.1 and a port the kernel picks, for tests of
// anything that connects to a serial device server. A thread accepts one
// connection at a time (a newer one replaces the older), records every byte
// each connection sends, and answers from a table of rules: a rule whose
// `when` is empty fires when a connection is accepted (a greeting); any
// other fires each time its bytes appear in what the connection sent after
// the place it last matched. A rule answers bytes, and may then close the
// connection. Everything is recorded so that tests wait for what they need
// with a bound, never sleep.
//
//   kaldo_test::TcpPeer peer({{{}, {0xFF, 0xFD, 0x2C}},    // on connect: DO COM-PORT-OPTION
//                             {{0x05}, {0x15}}});          // ENQ: NAK
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaldo_test {

using Bytes = std::vector<std::uint8_t>;

// Something listens on 127.0.0.1:`port` (read from the kernel's socket
// table, without connecting), waited for up to `timeout`.
bool WaitListening(int port, std::chrono::milliseconds timeout);
// A port on 127.0.0.1 that nothing uses now, as the kernel picks it.
int FreeLoopbackPort();

// The other end: a client connection to 127.0.0.1, with bounded waits.
class TcpClient {
 public:
  explicit TcpClient(int port);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Send(const Bytes& bytes);
  // Collects bytes until `count` have come, the server closed, or `timeout` passed.
  Bytes Receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the server has closed the connection, within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Close();

 private:
  int fd_ = -1;
  bool closed_ = false;
};

struct TcpRule {
  Bytes when;     // empty: on connect
  Bytes answer;
  bool close = false;  // close the connection after the answer
  int times = -1;      // uses left; -1 for ever
};

class TcpPeer {
 public:
  explicit TcpPeer(std::vector<TcpRule> rules = {});
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  int port() const { return port_; }
  // What each connection sent, in the order they came.
  std::vector<Bytes> Received() const;
  // True once `done` holds for the record; false when `timeout` passed first.
  bool WaitUntil(const std::function<bool(const std::vector<Bytes>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Sends bytes unasked on the current connection.
  void Send(const Bytes& bytes);
  // Closes the current connection, as a server that goes away.
  void Hangup();

 private:
  void Run();
  void Accept();
  void Answer();
  void Fire(TcpRule& rule);

  std::vector<TcpRule> rules_;
  std::vector<std::size_t> matched_;  // per rule: where its next search starts
  int listen_ = -1;
  int client_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Bytes> received_;
  std::thread thread_;
};

}  // namespace kaldo_test
