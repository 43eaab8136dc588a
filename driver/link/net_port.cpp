/*
 * Carries exchanges over one TCP connection that outlives them. Open reuses or makes the
 * connection, then lets the subclass's Prepare ready the line; Close ends the exchange and keeps a
 * healthy connection, while Release drops it in any case. The connection and its address are set
 * and cleared together, which is how Open knows whether the socket it holds serves the device
 * asked for.
 */
#include "link/net_port.h"

#include <sys/socket.h>

#include "link/net_connect.h"
#include "link/port_system.h"
#include "link/serial_line.h"
#include "link/serial_port.h"
#include "support/log.h"

namespace kaldo::link {
namespace {

constexpr std::size_t kMaxSaid = 80;

std::chrono::nanoseconds CharTimeOf(const LineFormat& format) {
  // The index goes into the table unchecked, so the caller must have validated it. The division
  // rounds up to avoid understating the time: 10 bits at 9600 baud give 1041667 ns.
  const std::uint32_t baud = kUartClockRate / SpeedDiv[static_cast<std::size_t>(format.BaudRate)];
  const auto bits = static_cast<std::int64_t>(CharacterBits(format.DataBits, format.StopBits, format.Parity));
  return std::chrono::nanoseconds((bits * 1000000000 + baud - 1) / baud);
}

}  // namespace

NetworkPort::NetworkPort() { hang_up_ = "the server closed the connection"; }

bool NetworkPort::Open(std::int16_t PortNum, const PortDevice& device, const LineFormat& format) {
  if (connection_.Valid() && address_ != device.path) Drop();
  bool fresh = false;
  said_.clear();
  preparing_ = true;
  if (connection_.Valid()) {
    // What came since the last exchange is not for this one; a connection
    // the server closed meanwhile is made again.
    Begin(connection_.Get(), device.path, CharTimeOf(format));
    DiscardPending(CurrentPortSystem().now() + kDiscardWait);
    // Drop leaves the connection invalid, so the next block connects again within this same call.
    if (Lost()) {
      Finish();
      Drop();
    }
  }
  if (!connection_.Valid()) {
    Connection made = ConnectTo(device.host, device.service, kConnectWait);
    if (!made.fd.Valid()) {
      preparing_ = false;
      support::LogError("OpenCOM failed: " + device.path + ": " + made.error);
      return false;
    }
    connection_ = std::move(made.fd);
    address_ = device.path;
    fresh = true;
    Begin(connection_.Get(), device.path, CharTimeOf(format));
  }
  // Both results are ignored; the calls are made for their log lines.
  GetPortIRQ(PortNum);
  GetPortBaseAddressOr(PortNum, 0);  // no BIOS table behind a network
  const bool ready = Prepare(format, fresh);
  preparing_ = false;
  // Dropping here makes the next Open start on a fresh connection, not a half-prepared one.
  if (!ready) {
    Finish();
    Drop();
  }
  return ready;
}

void NetworkPort::Close() {
  const bool lost = Lost();
  Finish();
  if (lost) Drop();
}

void NetworkPort::Release() {
  Finish();
  Drop();
}

void NetworkPort::Drop() {
  connection_.Reset();
  address_.clear();
}

ssize_t NetworkPort::Transmit(const std::uint8_t* bytes, std::size_t count) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
  // default ends the process.
  return CurrentPortSystem().send(fd(), bytes, count, MSG_NOSIGNAL);
}

void NetworkPort::Heard(std::uint8_t b) {
  if (said_.size() >= kMaxSaid) return;
  if (b >= ' ' && b < 0x7F) {
    said_.push_back(static_cast<char>(b));
  } else if (!said_.empty() && said_.back() != ' ') {
    // Unprintable bytes become a single space, and none at the start: CR LF "busy" CR LF is kept
    // as "busy" and one space, which Fail trims.
    said_.push_back(' ');
  }
}

bool NetworkPort::Fail(const std::string& why) {
  std::string line = "OpenCOM failed: " + name() + ": " + why;
  const auto end = said_.find_last_not_of(' ');
  if (end != std::string::npos) line += " (the server said: " + said_.substr(0, end + 1) + ")";
  support::LogError(line);
  return false;
}

bool NetworkPort::AwaitUntil(platform::MonotonicTime deadline, const std::function<bool()>& done) {
  for (;;) {
    DiscardPending(deadline);
    if (done()) return true;
    // The last word is left to the condition itself, even after a loss or timeout.
    if (Lost() || !AwaitReadable(deadline)) return done();
  }
}

}  // namespace kaldo::link
