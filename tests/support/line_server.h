// A stand-in for the driver's JSON-lines socket: answers each request line of
// one connection with what the test's script makes of it, until the client
// closes, and keeps the lines.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/socket_peer.h"

namespace kaldo_test {

// Answers each request line of one connection with script(line), until the
// client closes; the lines are kept.
class LineServer {
 public:
  using Script = std::function<std::string(const nlohmann::json&)>;
  LineServer(const std::string& path, Script script) : peer_(path) {
    thread_ = std::thread([this, script] {
      const int fd = peer_.Accept();
      if (fd < 0) return;
      for (std::string line; !(line = SocketPeer::ReadUntil(fd, '\n')).empty();) {
        const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        lines_.push_back(request);
        if (!SocketPeer::Write(fd, script(request) + "\n")) break;
      }
      ::close(fd);
    });
  }
  ~LineServer() { thread_.join(); }
  // Once the client has closed.
  const std::vector<nlohmann::json>& lines() {
    thread_.join();
    thread_ = std::thread([] {});
    return lines_;
  }

 private:
  SocketPeer peer_;
  std::vector<nlohmann::json> lines_;
  std::thread thread_;
};

}  // namespace kaldo_test
