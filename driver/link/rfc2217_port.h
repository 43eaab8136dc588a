// The port on a serial device server reached through RFC 2217, the Telnet COM
// port option: binary transmission both ways, go-ahead suppressed, the line's
// speed, data size, parity and stop size set from the port's format with no
// flow control (each acknowledgement awaited, within a bound: one that never
// comes costs that wait and a log line), DTR and RTS off as far as the server
// can, and the server's receive buffer purged where a serial port flushes its
// input. On a kept connection only what changed is sent again, so a speed
// change is acknowledged before the next byte goes out, and the purge goes
// out ahead of the exchange's first byte. 0xFF is doubled both
// ways; whatever else Telnet the server sends is consumed, never data.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "link/net_port.h"
#include "link/telnet.h"

namespace kaldo::link {

// How long the server is given to answer the negotiation, and each setting.
inline constexpr std::chrono::milliseconds kAnswerWait{500};

// The COM port option's commands (the server answers each with 100 more).
enum ComPortCommand : std::uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kPurgeData = 12,
};
inline constexpr std::uint8_t kServerReply = 100;

class Rfc2217Port final : public NetworkPort, private telnet::Receiver {
 public:
  Rfc2217Port();

 private:
  struct Setting {
    std::uint8_t command;
    std::vector<std::uint8_t> value;
  };

  bool Prepare(const LineFormat& format, bool fresh) override;
  void Decode(std::span<const std::uint8_t> raw) override;
  void Encode(std::uint8_t c, std::vector<std::uint8_t>& out) override;
  void Data(std::uint8_t byte) override;
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override;

  bool Negotiate();
  // Sends the settings and awaits their acknowledgements: false (with the
  // ERROR line) when the server set another value; a missing one is logged.
  bool Apply(const std::vector<Setting>& settings);
  void Send(std::uint8_t command, std::span<const std::uint8_t> value);
  const std::vector<std::uint8_t>* ReplyTo(std::uint8_t command, const std::vector<std::uint8_t>* value) const;

  telnet::Session session_;
  std::vector<std::uint8_t> replies_out_;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> replies_;  // the server's COM port replies
  std::optional<LineFormat> applied_;  // what the server was last asked to run the line at
  bool purge_acknowledged_ = true;     // the server answers a purge (found out on each connection)
  bool purging_ = false;               // data before the purge's answer is dropped
  platform::MonotonicTime purge_until_{};  // the bound of that
};

}  // namespace kaldo::link
