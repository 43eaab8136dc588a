// How the driver runs for a service manager, chosen by the environment the
// service gives it (the command line itself stays as it is):
// KALDO_REQUIRE_DEVICE=1 takes no port by default, so a COM port without a
// Device= in KALDO.INI stops the start; KALDO_NO_TAKEOVER=1 leaves a driver
// found on the vector running and fails the start instead. The exit statuses
// tell a service manager which failures a restart cannot mend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kaldo::core {

// The configuration is missing or another driver holds the vector: starting
// again changes nothing until the administrator acts.
inline constexpr int kExitNotConfigured = 78;
// Stopped by a driver started on the same vector.
inline constexpr int kExitDisplaced = 75;

bool DeviceRequired();
bool TakeoverRefused();

// With DeviceRequired(): nothing when KALDO.INI names a usable device for
// COM<port>, else the message (code page 866) that says where to write it.
// Also turns off the port's fallback to a default device for the whole run.
std::optional<std::string> MissingDevice(std::uint8_t port);

// "процесс PID" and, where the process runs in a service, its unit.
std::string DescribeProcess(int pid);

}  // namespace kaldo::core
