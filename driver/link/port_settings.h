// Per-port overrides from KALDO.INI: the IRQ line, the UART base address and
// the host device that stands for COMn.
#pragma once

#include <cstdint>
#include <string>

namespace kaldo::link {

std::uint16_t GetPortIRQ(std::int16_t PortNum);
std::uint16_t GetPortBaseAddress(std::int16_t PortNum);

// The host device of COMn: [COMn] Device from KALDO.INI, else /dev/ttyS<n-1>.
// Fails safe: an unreadable KALDO.INI, an empty Device= or a port number
// without a default gives ok = false and the reason for the ERROR log line.
struct PortDevice {
  bool ok = false;
  std::string path;    // raw bytes, never converted
  std::string reason;  // why there is no device, when !ok
};
PortDevice GetPortDevice(std::int16_t PortNum);

}  // namespace kaldo::link
