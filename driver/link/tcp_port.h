// The port on a serial device server reached as a raw TCP stream: the bytes
// as they are, at the line speed the server is set to (the speed index only
// times the line). A new connection is given a moment to show whether the
// server refuses it (it says so and closes) before the first byte goes out.
#pragma once

#include "link/net_port.h"

namespace kaldo::link {

// The moment a new connection is watched for a refusal.
inline constexpr std::chrono::milliseconds kRefusalWait{100};

class TcpPort final : public NetworkPort {
 private:
  bool Prepare(const LineFormat& format, bool fresh) override;
  void Decode(std::span<const std::uint8_t> raw) override;
};

}  // namespace kaldo::link
