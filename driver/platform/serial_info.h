// The host's counterpart of the BIOS table of COM base addresses: the I/O
// port the kernel's serial info gives for a device, 0 where there is none
// (pseudo-terminals, USB adapters, a device that cannot be opened).
#pragma once

#include <cstdint>
#include <string>

namespace kaldo::platform {

// From a descriptor the caller already holds open.
std::uint16_t SerialBaseAddress(int fd);

// Opens the device just for the query (without waiting for a carrier and
// without making it the controlling terminal). A port that is held open
// exclusively must be asked through its own descriptor instead.
std::uint16_t SerialBaseAddressOf(const std::string& device);

}  // namespace kaldo::platform
