// The simulator's line served on a listening TCP socket, as a raw serial
// device server serves a register: one client at a time (a newcomer is
// refused while the client is there, and takes the place of one that went
// away), the bytes as they are, at the line's own rate: nothing a client
// sends can change it. For benches on other machines; loopback in tests.
#pragma once

#include <memory>
#include <string>

#include "line/line.h"

namespace frsim {

// True for a --link value of the form tcp://HOST:PORT.
bool IsTcpLink(const std::string& link);

class TcpLine final : public LinePort {
 public:
  // Listens on tcp://HOST:PORT (HOST a name, an IPv4 literal or an IPv6
  // literal in brackets; PORT 0 lets the kernel pick one) for a line at `baud`.
  static std::unique_ptr<TcpLine> Listen(const std::string& link, unsigned baud, std::string& error);

  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  Wait Read(std::vector<std::uint8_t>& bytes, int stop_fd,
            std::optional<std::chrono::steady_clock::time_point> deadline) override;
  std::optional<unsigned> baud_at_read() const override { return baud_; }
  // With no client, what the register sends is lost, as on a server's line.
  Wait Write(std::span<const std::uint8_t> bytes, bool paced, int stop_fd) override;
  Wait Pause(std::chrono::nanoseconds time, int stop_fd) override;
  // The server's rate is its own: a register that moves is not followed.
  bool SwitchBaud(unsigned) override { return true; }
  // tcp://HOST:PORT with the port it listens on.
  const std::string& slave_path() const override { return where_; }

 private:
  TcpLine() = default;
  void TakeNewcomer();
  void DropClient();

  int listen_fd_ = -1;
  int client_fd_ = -1;
  unsigned baud_ = 0;
  std::string where_;
};

}  // namespace frsim
