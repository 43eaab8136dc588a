/*
 * Finds what KALDO.INI says about COMn: its IRQ, its base address and the device behind it.
 * GetPortDevice chooses the device value, from the file or the default, and ParseDeviceValue sorts
 * it into a serial path or a network address, which NetworkDevice splits and checks. A refusal
 * travels back as a PortDevice with a reason instead of an exception. The numeric overrides take a
 * separate path with looser rules, where an unusable file yields 0.
 */
#include "link/port_settings.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "link/settings_file.h"
#include "platform/dos_files.h"
#include "platform/serial_info.h"
#include "support/log.h"
#include "support/utils.h"

namespace kaldo::link {
namespace {

// Shared by the whole process and read at each lookup that finds no Device entry.
bool DefaultDevices = true;

std::string SectionOf(std::int16_t PortNum) { return "COM" + support::IntToStr(PortNum); }

// The override from a KALDO.INI that opens for reading and writing (a
// read-only one counts as missing): 0 when there is none, nullopt when the
// file is there but cannot be read.
std::optional<std::uint16_t> IniOverride(std::int16_t PortNum, std::string_view key) {
  const auto file = CurrentSettingsFile();
  if (!file->read_write) return 0;
  if (!file->ini) return std::nullopt;
  // The cast keeps the low 16 bits, so -1 would become 65535. An explicit 0 cannot be told from a
  // missing key.
  return static_cast<std::uint16_t>(file->ini->ReadInteger(SectionOf(PortNum), key, 0));
}

// The other fields keep their defaults, kind being kSerial, so callers must test ok before they
// rely on kind or path.
PortDevice Refused(std::string reason) {
  PortDevice device;
  device.reason = std::move(reason);
  return device;
}

struct Scheme {
  std::string_view prefix;
  DeviceKind kind;
};
// The slashes belong to the prefix: "tcp:host" matches neither entry and is taken as a serial
// path.
constexpr std::array<Scheme, 2> kSchemes{{{"rfc2217://", DeviceKind::kRfc2217}, {"tcp://", DeviceKind::kTcp}}};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && support::SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool ValidPort(std::string_view digits) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text such as "80x", and the range check refuses 0 and 65536.
  // Leading zeros pass, and the service string keeps them as written.
  return !digits.empty() && digits.front() != '+' && ec == std::errc() && end == digits.data() + digits.size() &&
         value >= 1 && value <= 65535;
}

// Bytes that have no place in a host name or address (and that a resolver
// might read as something else).
bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // The upper bound shuts out DEL and every non-ASCII byte, so a host name has to be given in
    // ASCII.
    if (u <= ' ' || u >= 0x7F || c == '/' || c == '[' || c == ']' || c == '@') return false;
  }
  return true;
}

PortDevice NetworkDevice(const std::string& value, const Scheme& scheme) {
  std::string_view rest = std::string_view(value).substr(scheme.prefix.size());
  const std::string bad = "Device=" + value + " is not " + std::string(scheme.prefix) + "HOST:PORT";
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // The size test must come before the look at the byte after the bracket, which may not exist.
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return Refused(bad);
    host = rest.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos) return Refused(bad);  // brackets only around IPv6
    rest.remove_prefix(close + 2);
  } else {
    const std::size_t colon = rest.find(':');
    // A second colon means an IPv6 literal without brackets, as in "::1:4000", where the port
    // cannot be told from the address.
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) return Refused(bad);
    host = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  // An IPv6 literal: hexadecimal groups (a dotted IPv4 tail allowed), then
  // perhaps a zone, an interface name after "%".
  const bool ipv6 = host.find(':') != std::string_view::npos;
  // Without a "%" find gives npos, and substr then takes the whole host.
  const std::string_view address = host.substr(0, host.find('%'));
  if (!ValidHost(host) || (ipv6 && address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) ||
      !ValidPort(rest)) {
    return Refused(bad);
  }
  PortDevice device;
  device.ok = true;
  device.kind = scheme.kind;
  // The full value, prefix included, is what NetworkPort compares to decide whether its open
  // connection still fits.
  device.path = value;
  device.host = host;
  device.service = rest;
  return device;
}

}  // namespace

std::uint16_t GetPortIRQ(std::int16_t PortNum) {
  const auto result = IniOverride(PortNum, "IRQ");
  // An unreadable file ends here without a debug line, unlike a missing override, which logs 0.
  if (!result) return 0;
  if (support::LogOn()) support::LogDebug("GetPortIRQ: " + support::IntToStr(*result));
  return *result;
}

std::uint16_t GetPortBaseAddressOr(std::int16_t PortNum, std::uint16_t bios_entry) {
  const auto result = IniOverride(PortNum, "BaseAddr");
  if (!result) return 0;
  // The file wins over the table: with an entry of 0x3F8, BaseAddr=0x2F8 gives 0x2F8, and a zero
  // or absent BaseAddr gives 0x3F8.
  const std::uint16_t address = *result != 0 ? *result : bios_entry;
  if (support::LogOn()) {
    support::LogDebug("GetPortBaseAddress: 0x" + support::IntToHex(static_cast<std::int16_t>(address), 2));
  }
  return address;
}

std::uint16_t GetPortBaseAddress(std::int16_t PortNum) {
  const SettingsFileScope scope;
  const PortDevice device = GetPortDevice(PortNum);
  // Only a serial path is asked for its serial info. A network or refused device passes 0, and an
  // override from the file still applies.
  const bool serial = device.ok && device.kind == DeviceKind::kSerial;
  return GetPortBaseAddressOr(PortNum, serial ? platform::SerialBaseAddressOf(device.path) : std::uint16_t{0});
}

std::uint16_t GetPortBaseAddress(std::int16_t PortNum, int device_fd) {
  return GetPortBaseAddressOr(PortNum, platform::SerialBaseAddress(device_fd));
}

PortDevice ParseDeviceValue(const std::string& value) {
  for (const Scheme& scheme : kSchemes) {
    // A matching prefix settles the kind: a malformed network address is refused, never retried as
    // a serial path.
    if (StartsWithIgnoringCase(value, scheme.prefix)) return NetworkDevice(value, scheme);
  }
  PortDevice device;
  device.ok = true;
  device.path = value;
  return device;
}

PortDevice GetPortDevice(std::int16_t PortNum) {
  const std::string section = SectionOf(PortNum);
  // Unlike IRQ and BaseAddr, Device is read from a read-only KALDO.INI too,
  // and a file that stands there unread never falls back to a default port.
  const auto file = CurrentSettingsFile();
  if (file->present) {
    if (file->directory) return Refused("KALDO.INI is a directory");
    if (!file->ini) {
      return Refused("KALDO.INI cannot be read: " +
                     support::IOError(file->read_error, platform::ExpandPath("KALDO.INI")));
    }
    // The pointer tells an absent Device, which goes on to the default, from an empty one, which
    // is refused.
    if (const support::TIdent* device = file->ini->FindIdent(section, "Device")) {
      if (device->Value.empty()) return Refused("[" + section + "] Device in KALDO.INI is empty");
      // The open would stop at the zero byte and take another device.
      if (device->Value.find('\0') != std::string::npos) {
        return Refused("[" + section + "] Device in KALDO.INI holds a zero byte");
      }
      return ParseDeviceValue(device->Value);
    }
  }
  if (!DefaultDevices) return Refused("[" + section + "] Device is not in KALDO.INI, and no port is taken by default");
  // The default name counts from zero, so COM1 is /dev/ttyS0, and COM0 would ask for number -1.
  if (PortNum < 1) return Refused(section + " has no default device");
  return ParseDeviceValue("/dev/ttyS" + support::IntToStr(PortNum - 1));
}

// Only later lookups see the change; a port already open is left as it is.
void SetDefaultDevices(bool allowed) { DefaultDevices = allowed; }

bool PortFollowsSpeed(std::int16_t PortNum) {
  const PortDevice device = GetPortDevice(PortNum);
  return !device.ok || device.kind != DeviceKind::kTcp;
}

}  // namespace kaldo::link
