// kaldo: the fiscal register driver. Without arguments the title screen;
// "search" probes the ports; "test" sends one status command; a port and a
// two-digit hexadecimal vector install the driver as the daemon serving that
// vector's socket.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/daemon.h"
#include "core/service.h"
#include "core/startup.h"
#include "link/protocol.h"
#include "platform/console.h"
#include "support/log.h"
#include "support/utils.h"
#include "translate/device_search.h"
#include "translate/exec_command.h"

namespace {

using namespace kaldo;

constexpr std::uint8_t kTestPort = 1;
constexpr std::uint8_t kTestSpeed = 3;
constexpr std::uint8_t kStatusCommand = 0x11;

// A closed standard descriptor would be the number of the next file opened
// (the vector's lock, say), which the daemon's move off the terminal would
// then close: each gets /dev/null before anything else is opened.
bool FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

int Run(const std::vector<std::string_view>& args) {
  platform::Console out(STDOUT_FILENO);
  platform::Console err(STDERR_FILENO);
  support::InitLog();
  if (args.empty()) {
    core::ShowSplashScreen(out);
    return 0;
  }
  const core::CfgReadResult cfg = core::ReadCfgFile();
  if (!cfg.ok) {
    err.WriteLine(cfg.error);
    return 1;
  }
  translate::BD_ = cfg.settings.BD_;
  link::isProtocol = cfg.settings.isProtocol;
  translate::Path = cfg.settings.Path;
  translate::StartupCfgName = cfg.full_name;

  if (args.size() == 1 && args[0] == "search") {
    translate::AutoDetect(out);
    return 0;
  }
  if (args.size() == 1 && args[0] == "test") {
    translate::ComNumber = kTestPort;
    translate::BD_ = kTestSpeed;
    translate::ExecCommand("test", kStatusCommand);
    return 0;
  }
  if (args.size() != 2) return core::ErrorRun(out);
  const auto vector = core::ParseVector(args[1]);
  if (!vector) return core::ErrorRun(out);
  translate::ComNumber = static_cast<std::uint8_t>(support::StrToInt(args[0]));
  core::Service service;
  service.sockets.push_back({".sock", [](int fd) { return core::WireEndpoint(fd, core::DrvInt); }});
  return core::InstallDriver(*vector, service, core::InstallTexts{core::SuccessLine(*vector)}, out, err);
}

}  // namespace

int main(int argc, char** argv) {
  const bool filled = FillClosedStandardDescriptors();
  std::setlocale(LC_ALL, "");
  if (!filled) {
    platform::Console(STDERR_FILENO)
        .WriteLine(platform::Cp866("не удалось открыть /dev/null вместо закрытого стандартного дескриптора"));
    return 1;
  }
  return Run(std::vector<std::string_view>(argv + 1, argv + argc));
}
