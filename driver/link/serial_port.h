// The serial port of the link: COMn opened for one exchange at a time with a
// speed index and a line format, one byte sent, one received byte taken
// without waiting, a wait until a byte may be read or a deadline passes, and
// the close. Whatever carries COMn (a host serial device, a serial device
// server through RFC 2217 or raw TCP: the port seam in port.h) is chosen at
// each open from its Device= and kept the same for every operation until the
// close. Bytes sent one after the other go out together before the next take
// or wait, and are not drained: the port tells instead when they will have
// left the line. The device is exclusive while open, its input starts empty,
// and a device that fails or vanishes is reported by COMLost() instead of
// delivering bytes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ticks.h"

namespace kaldo::link {

// Speed indices: rate = 115200 / SpeedDiv[index].
enum SpeedIndex : std::int16_t {
  sd110 = 0,  // 75 baud: the divisor 1536 is not the one for 110
  sd150,
  sd300,
  sd600,
  sd1200,
  sd2400,
  sd4800,
  sd9600,
  sd14400,
  sd19200,
  sd38400,
  sd57600,
  sd115200,
};

inline constexpr std::array<std::uint16_t, 13> SpeedDiv{1536, 768, 384, 192, 96, 48, 24, 12, 8, 6, 3, 2, 1};
inline constexpr std::uint32_t kUartClockRate = 115200;

// PortNum 1 = COM1. DataBits 5..8 (other values: 5); StopBits 2 = two, other
// values one; Parity 0 none, 1 odd, 2 even (other values: none). False, with an
// ERROR log line naming the device and the reason, when the device cannot be
// opened, reached or configured; nothing stays open then.
bool OpenCOM(std::int16_t PortNum, std::int16_t BaudRate, std::int16_t DataBits, std::int16_t StopBits,
             std::int16_t Parity);
// Queues the byte behind those sent before it; the next GetCOM, WaitCOM,
// COMSentBy or CloseCOM hands the queue to the kernel in one write.
void PutCOM(std::uint8_t C);
// Never waits: the oldest unread byte, or false with C unchanged.
bool GetCOM(std::uint8_t& C);
// Sleeps until GetCOM has a byte to give, the device is lost, or `deadline`
// passes; true in the first two cases. Costs no CPU while it sleeps.
bool WaitCOM(platform::MonotonicTime deadline);
// The next `count` received bytes come back to back: the waits for them may
// sleep until all can have come (never past their deadlines) and take them
// together, instead of waking for each one. A PutCOM ends it.
void COMExpect(std::size_t count);
// Hands the queue to the kernel and gives the instant by which every byte
// sent so far will have left the line at the port's speed (their write, or
// the end of the bytes before them, plus their transmit time).
platform::MonotonicTime COMSentBy();
// The time one character takes on the line at the open port's speed and format.
std::chrono::nanoseconds COMCharTime();
// The clock that WaitCOM's deadlines are read on.
platform::MonotonicTime COMNow();
// True once a read or write on the open device failed or it hung up; stays
// true until the next OpenCOM.
bool COMLost();
// Releases the device; harmless when nothing is open. A network line stays
// connected for the next exchange.
void CloseCOM();
// Closes, and lets go of a network connection kept between exchanges.
void ReleaseCOM();

}  // namespace kaldo::link
