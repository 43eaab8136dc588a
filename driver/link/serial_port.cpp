#include "link/serial_port.h"

#include <string>

#include "link/port.h"
#include "link/port_system.h"
#include "link/rfc2217_port.h"
#include "link/settings_file.h"
#include "link/tcp_port.h"
#include "link/tty_port.h"
#include "support/log.h"
#include "support/utils.h"

namespace kaldo::link {
namespace {

TtyPort tty_port;
Rfc2217Port rfc2217_port;
TcpPort tcp_port;
Port* const kPorts[] = {&tty_port, &rfc2217_port, &tcp_port};

// The port of the exchange in progress, or of the last one (for COMLost).
Port* current = nullptr;
bool open = false;

Port& PortFor(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kRfc2217:
      return rfc2217_port;
    case DeviceKind::kTcp:
      return tcp_port;
    case DeviceKind::kSerial:
      break;
  }
  return tty_port;
}

}  // namespace

bool OpenCOM(std::int16_t PortNum, std::int16_t BaudRate, std::int16_t DataBits, std::int16_t StopBits,
             std::int16_t Parity) {
  CloseCOM();
  // Cleared ahead of every check that can fail: after a failed open COMLost() is false instead of
  // telling of the previous device.
  current = nullptr;
  support::LogDebug("OpenCOM.0");
  // One look at KALDO.INI for the device and both of its lookups.
  const SettingsFileScope settings;
  const PortDevice device = GetPortDevice(PortNum);
  if (!device.ok) {
    support::LogError("OpenCOM failed: COM" + support::IntToStr(PortNum) + ": " + device.reason);
    return false;
  }
  // Rfc2217Port::Prepare indexes SpeedDiv with this value directly; with 13 entries, 0..12 pass
  // and 13 is refused.
  if (BaudRate < 0 || static_cast<std::size_t>(BaudRate) >= SpeedDiv.size()) {
    support::LogError("OpenCOM failed: speed index " + support::IntToStr(BaudRate) + " unknown for " + device.path);
    return false;
  }
  Port& port = PortFor(device.kind);
  // A server no longer named keeps no connection of ours: it may have other clients.
  for (Port* other : kPorts) {
    if (other != &port) other->Release();
  }
  if (!port.Open(PortNum, device, LineFormat{BaudRate, DataBits, StopBits, Parity})) return false;
  current = &port;
  open = true;
  support::LogDebug("OpenCOM.1");
  return true;
}

void PutCOM(std::uint8_t C) {
  if (open) current->Put(C);
}

bool GetCOM(std::uint8_t& C) { return open && current->Get(C); }

bool WaitCOM(platform::MonotonicTime deadline) { return open && current->Wait(deadline); }

void COMExpect(std::size_t count) {
  if (open) current->Expect(count);
}

// With nothing open this is the clock's epoch, so the later of it and COMNow() in GetByte is
// simply now.
platform::MonotonicTime COMSentBy() { return open ? current->SentBy() : platform::MonotonicTime{}; }

std::chrono::nanoseconds COMCharTime() { return open ? current->CharTime() : std::chrono::nanoseconds{0}; }

platform::MonotonicTime COMNow() { return CurrentPortSystem().now(); }

bool COMLost() { return current != nullptr && current->Lost(); }

void CloseCOM() {
  // Tests `open`, not `current`, which stays set after a close: a repeated close does not reach
  // the port.
  if (open) current->Close();
  open = false;
}

void ReleaseCOM() {
  CloseCOM();
  for (Port* port : kPorts) port->Release();
}

}  // namespace kaldo::link
