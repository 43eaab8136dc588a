// The port seam: the operations the link needs of whatever carries COMn, one
// implementation per kind of device (a host serial device, a serial device
// server through RFC 2217, one as a raw TCP stream), chosen once at open.
// Nothing above the port knows which one serves.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/port_settings.h"
#include "platform/ticks.h"

namespace kaldo::link {

// The line as the link asks for it: a speed index and a line format, as
// OpenCOM takes them.
struct LineFormat {
  std::int16_t BaudRate = 0;
  std::int16_t DataBits = 8;
  std::int16_t StopBits = 1;
  std::int16_t Parity = 0;

  bool operator==(const LineFormat&) const = default;
};

class Port {
 public:
  virtual ~Port() = default;

  // Takes `device` for one exchange at `format` (the speed index already
  // checked): afterwards the receive side is empty. False, with the ERROR
  // line written, when it cannot; nothing is held then. Looks up the port's
  // IRQ and base address, with their log lines, on the way.
  virtual bool Open(std::int16_t PortNum, const PortDevice& device, const LineFormat& format) = 0;
  // Queues a byte behind those sent before it; they go out together before
  // the next Get or Wait.
  virtual void Put(std::uint8_t c) = 0;
  // Never waits: the oldest unread byte, or false with `c` unchanged.
  virtual bool Get(std::uint8_t& c) = 0;
  // Sleeps until Get has a byte, the device is lost, or `deadline` passes;
  // true in the first two cases.
  virtual bool Wait(platform::MonotonicTime deadline) = 0;
  // The next `count` bytes of the device come back to back (the rest of a
  // frame whose length is known): a wait for them may sleep until all can
  // have come instead of waking for each, never past its deadline.
  virtual void Expect(std::size_t count) = 0;
  // Sends the queue and gives the instant by which every byte sent so far
  // will have left the line at its speed.
  virtual platform::MonotonicTime SentBy() = 0;
  // One character's time on the line.
  virtual std::chrono::nanoseconds CharTime() const = 0;
  // True once the device failed or went away; until the next Open.
  virtual bool Lost() const = 0;
  // Gives the device back after the exchange.
  virtual void Close() = 0;
  // Lets go of whatever the port keeps between exchanges (a connection).
  virtual void Release() {}
};

}  // namespace kaldo::link
