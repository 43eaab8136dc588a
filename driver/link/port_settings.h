// Per-port overrides from KALDO.INI: the IRQ line, the UART base address and
// the host device that stands for COMn.
#pragma once

#include <cstdint>
#include <string>

namespace kaldo::link {

std::uint16_t GetPortIRQ(std::int16_t PortNum);
std::uint16_t GetPortBaseAddress(std::int16_t PortNum);
// The same with the serial info taken from the port's device already open on
// `device_fd` (OpenCOM holds it exclusively, so it cannot be opened again).
std::uint16_t GetPortBaseAddress(std::int16_t PortNum, int device_fd);

// The host device of COMn: [COMn] Device from KALDO.INI, else /dev/ttyS<n-1>.
// Fails safe: an unreadable KALDO.INI, an empty Device= (or one holding a
// zero byte) or a port number without a default gives ok = false and the
// reason for the ERROR log line.
struct PortDevice {
  bool ok = false;
  std::string path;    // raw bytes, never converted
  std::string reason;  // why there is no device, when !ok
};
PortDevice GetPortDevice(std::int16_t PortNum);

}  // namespace kaldo::link
