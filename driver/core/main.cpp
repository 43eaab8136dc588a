// kaldo: the fiscal register driver. Without arguments the title screen;
// "search" probes the ports; "test" sends one status command; a port and a
// two-digit hexadecimal vector install the driver as the daemon serving that
// vector's socket.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/daemon.h"
#include "core/health.h"
#include "core/json_socket.h"
#include "core/service.h"
#include "core/service_mode.h"
#include "core/startup.h"
#include "documents/journal.h"
#include "link/port_settings.h"
#include "link/protocol.h"
#include "platform/console.h"
#include "support/log.h"
#include "support/utils.h"
#include "translate/device_search.h"
#include "translate/exec_command.h"
#include "translate/layouts.h"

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

// The time a document may wait for paper or the line: KALDO_DOCUMENT_TIME_LIMIT
// seconds, 5 minutes without it (a roll is changed in one or two).
std::chrono::seconds DocumentTimeLimit() {
  const char* value = std::getenv("KALDO_DOCUMENT_TIME_LIMIT");
  const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 && seconds <= 24 * 3600 ? seconds : 300);
}

// The daemon: the binary socket and the documents socket, both feeding the
// register's one queue; the journal is opened and resolved in the serving
// process.
int Install(std::uint8_t vector, platform::Console& out, platform::Console& err) {
  // Every command of either socket goes through DrvInt, which feeds the
  // register's health and its counts.
  const auto execute = [](std::uint8_t code, std::string_view params) { return core::DrvInt(code, params); };
  core::DriverFacts facts;
  facts.vector = vector;
  facts.port = translate::ComNumber;
  facts.device = link::GetPortDevice(translate::ComNumber).path;
  facts.up_since = static_cast<std::int64_t>(std::time(nullptr));
  facts.health = [] { return core::HealthJson(core::DriverHealth().Snapshot()); };

  std::unique_ptr<documents::Journal> journal;
  std::unique_ptr<documents::Desk> desk;
  core::Service service;
  service.sockets.push_back({".sock", [&](int fd) { return core::WireEndpoint(fd, execute); }});
  service.sockets.push_back({".json", [&](int fd) { return core::JsonEndpoint(fd, *desk, facts); }});
  service.open = [&]() -> std::string {
    std::string error;
    journal = documents::Journal::Open(documents::kJournalFile, error);
    if (!journal) return platform::Cp866("журнал документов недоступен: ") + error;
    documents::Context context;
    context.journal = journal.get();
    context.vector = vector;
    context.execute = [&execute](std::uint8_t code, std::string_view params) {
      const core::Reply reply = execute(code, params);
      return documents::Answer{reply.al, reply.text};
    };
    context.mask = [](std::uint8_t code, std::string_view params) { return core::MaskedParams(code, params); };
    context.unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    context.unsendable = [](std::uint8_t code, std::string_view params) -> std::string {
      const std::string command = "command 0x" + support::IntToHex(code, 2);
      if (code == 0) return "command 0 is the driver's version query, not a command of the register";
      if (!translate::CanFrame(code)) return "the driver has no frame for " + command;
      // Not one of the register's commands: its frame would carry no code.
      if (translate::Len[code] == 0) return "the driver does not know " + command;
      if (params.size() > core::kParamCapacity) {
        return "command.params must be at most " + std::to_string(core::kParamCapacity) + " bytes in code page 866";
      }
      return {};
    };
    context.settings.time_limit = DocumentTimeLimit();
    desk = std::make_unique<documents::Desk>(std::move(context));
    return {};
  };
  service.recover = [&] { return core::RecoveryTasks(*desk); };
  // A register that did not answer for a document is asked again this often.
  service.retry = core::Background{std::chrono::seconds(10), [&] { return core::RetryTask(*desk); }};
  return core::InstallDriver(vector, service, core::InstallTexts{core::SuccessLine(vector)}, out, err);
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
  if (core::DeviceRequired()) {
    if (const auto missing = core::MissingDevice(translate::ComNumber)) {
      err.WriteLine(*missing);
      return core::kExitNotConfigured;
    }
  }
  return Install(*vector, out, err);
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
