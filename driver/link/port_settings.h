// Per-port overrides from KALDO.INI: the IRQ line, the UART base address and
// the device that stands for COMn: a host serial device, or a serial device
// server on the network reached through RFC 2217 or as a raw TCP stream.
#pragma once

#include <cstdint>
#include <string>

namespace kaldo::link {

std::uint16_t GetPortIRQ(std::int16_t PortNum);
std::uint16_t GetPortBaseAddress(std::int16_t PortNum);
// The same with the serial info taken from the port's device already open on
// `device_fd` (OpenCOM holds it exclusively, so it cannot be opened again).
std::uint16_t GetPortBaseAddress(std::int16_t PortNum, int device_fd);
// The same with the BIOS table's entry for the port already known (0: none).
std::uint16_t GetPortBaseAddressOr(std::int16_t PortNum, std::uint16_t bios_entry);

// What a Device= value names.
enum class DeviceKind : std::uint8_t {
  kSerial,   // a host serial device path
  kRfc2217,  // rfc2217://HOST:PORT: Telnet with the COM port option, which carries the line's settings
  kTcp,      // tcp://HOST:PORT: the bytes as they are, at the server's own line speed
};

// The device of COMn: [COMn] Device from KALDO.INI, else /dev/ttyS<n-1>.
// Fails safe: an unreadable KALDO.INI, an empty Device= (or one holding a
// zero byte), a network address that does not parse, or a port number
// without a default gives ok = false and the reason for the ERROR log line.
struct PortDevice {
  bool ok = false;
  DeviceKind kind = DeviceKind::kSerial;
  std::string path;     // the value as written, raw bytes, never converted
  std::string host;     // network kinds: a name or an address literal, without brackets
  std::string service;  // network kinds: the port number, decimal
  std::string reason;   // why there is no device, when !ok
};
PortDevice GetPortDevice(std::int16_t PortNum);

// Whether a COMn that KALDO.INI does not name falls back to /dev/ttyS<n-1>
// (the default). A service turns that off: it never drives a host port that
// nobody chose for it.
void SetDefaultDevices(bool allowed);

// How a Device= value reads: a serial device path unless it starts with
// "rfc2217://" or "tcp://" (either case), which must be followed by a host (a
// name, an IPv4 literal or an IPv6 literal in brackets), a colon and a port
// number 1..65535, and nothing else.
PortDevice ParseDeviceValue(const std::string& value);

// False for a line whose speed the server alone sets (raw TCP): a register
// that changed its speed there would be lost. True for every other port,
// and for one whose device cannot be found (its open fails anyway).
bool PortFollowsSpeed(std::int16_t PortNum);

}  // namespace kaldo::link
