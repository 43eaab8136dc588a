/*
 * Turns environment switches, port settings and /proc entries into answers and messages for the
 * driver's start. MissingDevice() looks the port up and, only when that fails, builds the text
 * naming the file and section to edit. DescribeProcess() adds what /proc yields to the PID and
 * leaves out the rest.
 */
#include "core/service_mode.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "link/port_settings.h"
#include "link/settings_file.h"
#include "platform/dos_files.h"
#include "platform/text866.h"
#include "support/utils.h"

namespace kaldo::core {
namespace {

// Only the exact value "1" counts: unset, empty, "true" or "01" all read as off.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

// The unit of a process in the systemd hierarchy ("0::/system.slice/.../kaldo@1-60.service").
std::string UnitOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string unit = line.substr(slash + 1);
    // The length test passes over a bare ".service"; the first line that ends in a named unit
    // wins.
    if (unit.size() > 8 && unit.compare(unit.size() - 8, 8, ".service") == 0) return unit;
  }
  return {};
}

}  // namespace

bool DeviceRequired() { return Set("KALDO_REQUIRE_DEVICE"); }
bool TakeoverRefused() { return Set("KALDO_NO_TAKEOVER"); }

std::optional<std::string> MissingDevice(std::uint8_t port) {
  // Must come before the lookup, or a default device could pass for a configured one.
  link::SetDefaultDevices(false);
  const link::SettingsFileScope scope;
  const link::PortDevice device = link::GetPortDevice(port);
  if (device.ok) return std::nullopt;
  std::string ini = platform::TrustedTarget("KALDO.INI");
  if (ini.empty()) ini = "KALDO.INI";
  const std::string com = "COM" + support::IntToStr(port);
  return platform::Cp866("порт " + com + " не задан (") + device.reason +
         platform::Cp866("): запишите в " + platform::ExpandPath(ini) + " раздел [" + com +
                         "] со строкой Device=, например Device=/dev/ttyUSB0 или Device=rfc2217://HOST:PORT");
}

std::string DescribeProcess(int pid) {
  std::string text = platform::Cp866("процесс " + std::to_string(pid));
  if (const std::string unit = UnitOf(pid); !unit.empty()) text += ", " + unit;
  // With an error code the call does not throw when the process has gone or its link cannot be
  // read.
  std::error_code error;
  const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
  if (!error) text += platform::Cp866(", каталог ") + cwd.string();
  return text;
}

}  // namespace kaldo::core
