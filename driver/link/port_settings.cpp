#include "link/port_settings.h"

#include <optional>
#include <string_view>

#include "platform/dos_files.h"
#include "platform/serial_info.h"
#include "support/ini_file.h"
#include "support/log.h"
#include "support/utils.h"

namespace kaldo::link {
namespace {

// Relative on purpose: looked up in the current directory at every call.
const std::string kIniName = "KALDO.INI";

std::string SectionOf(std::int16_t PortNum) { return "COM" + support::IntToStr(PortNum); }

// The override from a KALDO.INI that opens for reading and writing (a
// read-only one counts as missing): 0 when there is none, nullopt when the
// file is there but cannot be read.
std::optional<std::uint16_t> IniOverride(std::int16_t PortNum, std::string_view key) {
  if (!platform::OpensForReadWrite(kIniName)) return 0;
  const auto ini = support::TIniFile::Init(kIniName);
  if (!ini) return std::nullopt;
  return static_cast<std::uint16_t>(ini->ReadInteger(SectionOf(PortNum), key, 0));
}

template <class BiosEntry>
std::uint16_t BaseAddress(std::int16_t PortNum, BiosEntry bios_entry) {
  const auto result = IniOverride(PortNum, "BaseAddr");
  if (!result) return 0;
  const std::uint16_t address = *result != 0 ? *result : bios_entry();
  support::LogDebug("GetPortBaseAddress: 0x" + support::IntToHex(static_cast<std::int16_t>(address), 2));
  return address;
}

PortDevice Refused(std::string reason) { return PortDevice{false, {}, std::move(reason)}; }

}  // namespace

std::uint16_t GetPortIRQ(std::int16_t PortNum) {
  const auto result = IniOverride(PortNum, "IRQ");
  if (!result) return 0;
  support::LogDebug("GetPortIRQ: " + support::IntToStr(*result));
  return *result;
}

std::uint16_t GetPortBaseAddress(std::int16_t PortNum) {
  return BaseAddress(PortNum, [PortNum] {
    const PortDevice device = GetPortDevice(PortNum);
    return device.ok ? platform::SerialBaseAddressOf(device.path) : std::uint16_t{0};
  });
}

std::uint16_t GetPortBaseAddress(std::int16_t PortNum, int device_fd) {
  return BaseAddress(PortNum, [device_fd] { return platform::SerialBaseAddress(device_fd); });
}

PortDevice GetPortDevice(std::int16_t PortNum) {
  const std::string section = SectionOf(PortNum);
  // Unlike IRQ and BaseAddr, Device is read from a read-only KALDO.INI too,
  // and a file that stands there unread never falls back to a default port.
  if (platform::PathPresent(kIniName)) {
    if (platform::IsDirectory(kIniName)) return Refused("KALDO.INI is a directory");
    std::int16_t error = 0;
    const auto ini = support::TIniFile::Init(kIniName, &error);
    if (!ini) return Refused("KALDO.INI cannot be read: " + support::IOError(error, platform::ExpandPath(kIniName)));
    if (const support::TIdent* device = ini->FindIdent(section, "Device")) {
      if (device->Value.empty()) return Refused("[" + section + "] Device in KALDO.INI is empty");
      // The open would stop at the zero byte and take another device.
      if (device->Value.find('\0') != std::string::npos) {
        return Refused("[" + section + "] Device in KALDO.INI holds a zero byte");
      }
      return PortDevice{true, device->Value, {}};
    }
  }
  if (PortNum < 1) return Refused(section + " has no default device");
  return PortDevice{true, "/dev/ttyS" + support::IntToStr(PortNum - 1), {}};
}

}  // namespace kaldo::link
