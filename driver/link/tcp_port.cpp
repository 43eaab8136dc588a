#include "link/tcp_port.h"

#include "link/port_system.h"

namespace kaldo::link {

void TcpPort::Decode(std::span<const std::uint8_t> raw) {
  for (const std::uint8_t b : raw) {
    if (preparing()) {
      Heard(b);
    } else {
      Deliver(b);
    }
  }
}

bool TcpPort::Prepare(const LineFormat&, bool fresh) {
  if (fresh) {
    // A server that has its device in use says so and closes; anything else
    // it sends now (a banner) is no reply to us.
    AwaitUntil(CurrentPortSystem().now() + kRefusalWait, [] { return false; });
  }
  if (Lost()) return Fail(LostWhy());
  return true;
}

}  // namespace kaldo::link
