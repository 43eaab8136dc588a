// The port on a host serial device, opened for one exchange at a time:
// exclusive while open (TIOCEXCL, cleared again before the close, and an
// flock), raw 8-bit line at a standard rate (only 14400 through the
// arbitrary-rate interface), DTR and RTS inactive, input flushed on open, low
// latency asked of a real port while open. What a device lacks (serial info,
// modem lines) is asked once, not at every exchange.
#pragma once

#include "link/stream_port.h"

namespace kaldo::link {

class TtyPort final : public StreamPort {
 public:
  bool Open(std::int16_t PortNum, const PortDevice& device, const LineFormat& format) override;
  void Close() override;
  // Forgets what the devices lack.
  void Release() override;

 private:
  bool Fail(const std::string& what, int err);
  bool Configure(const LineFormat& format);

  int device_fd_ = -1;
  std::string device_;
  // Set once our TIOCEXCL took: the mode is the tty's, not our descriptor's,
  // so clearing it after a failed open would free another holder's line.
  bool exclusive_ = false;
  // Set once we turned low latency on; it is turned off again at close.
  bool low_latency_asked_ = false;
  // The device that has no serial info, or no modem lines (a
  // pseudo-terminal): not asked again at every exchange, until it fails.
  std::string no_serial_info_;
  std::string no_modem_lines_;
};

}  // namespace kaldo::link
