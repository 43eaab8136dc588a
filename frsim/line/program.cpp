#include "line/program.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

#include "control/control_socket.h"
#include "line/journal.h"
#include "line/line.h"
#include "line/line_speed.h"
#include "line/options.h"
#include "line/pauses.h"
#include "line/tcp_line.h"

namespace frsim {
namespace {

// Status 1 is a failure in set-up or service, 2 is arguments that could not be read, and 3,
// defined further down, is a simulated power cut. Help, a stop signal and the vanish fault end
// with 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "frsim: %s\n", message.c_str());
  return kExitFailure;
}

// A directory frsim must write into: a typing error shows at start, not as a
// register out of paper or unable to keep its state.
bool WritableDirectory(const std::string& what, const std::string& dir, std::string& error) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = what + dir + " is not a directory";
    return false;
  }
  // Creating an entry in a directory takes both write and search permission, so W_OK alone would
  // pass a directory in which no file can be made.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = what + dir + " is not writable";
    return false;
  }
  return true;
}

bool CheckRegisterPaths(const RegisterOptions& options, std::string& error) {
  if (!options.tape_dir.empty() && !WritableDirectory("tape directory ", options.tape_dir, error)) return false;
  if (options.state_file.empty()) return true;
  // The state is written beside the file and renamed over it.
  const std::filesystem::path parent = std::filesystem::path(options.state_file).parent_path();
  // Renaming needs rights on the directory, not on the old file, so the parent is checked. A bare
  // name such as reg.state has an empty parent path, which stands for the current directory.
  return WritableDirectory("state file " + options.state_file + ": ", parent.empty() ? "." : parent.string(), error);
}

std::string SignedSeconds(std::int64_t seconds) { return (seconds >= 0 ? "+" : "") + std::to_string(seconds); }

// The password must not stay readable in the process list.
void HidePassword(int argc, char** argv) {
  // The value may be the next argument or follow an '='. In --admin-password=1234 the option takes
  // 16 characters, so the value starts at offset 17 and becomes xxxx. The bytes change in argv
  // itself, and the terminator and the length stay.
  constexpr std::string_view kOption = "--admin-password";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    char* secret = nullptr;
    if (arg == kOption && i + 1 < argc) {
      secret = argv[i + 1];
    } else if (arg.starts_with(kOption) && arg.size() > kOption.size() && arg[kOption.size()] == '=') {
      secret = argv[i] + kOption.size() + 1;
    }
    if (secret != nullptr) std::memset(secret, 'x', std::strlen(secret));
  }
}

}  // namespace

namespace {

constexpr int kExitPowerCut = 3;

// The line's side of the control socket first (faults, pauses), then the backend's.
std::string Control(std::string_view command, LinePort& line, FaultInjector& faults, Pauses& pauses,
                    const Backend& backend) {
  // A host killed just before this command has let go of the line by the time it is answered.
  line.NoteHangUps();
  const std::size_t start = command.find_first_not_of(' ');
  const std::string_view rest = start == std::string_view::npos ? "" : command.substr(start);
  if (rest.starts_with("fault ") || rest == "fault") {
    std::string_view name = rest.substr(5);
    while (name.starts_with(' ')) name.remove_prefix(1);
    while (name.ends_with(' ')) name.remove_suffix(1);
    const std::optional<FaultKind> kind = FindFaultKind(name);
    if (!kind) return "error: unknown fault kind '" + std::string(name) + "'";
    faults.Arm(*kind);
    return "ok";
  }
  if (std::optional<std::string> reply = pauses.Control(command)) return *reply;
  if (backend.control)
    if (std::optional<std::string> reply = backend.control(command)) return *reply;
  return "error: unknown command '" + std::string(rest.substr(0, rest.find(' '))) + "'";
}

}  // namespace

int RunProgram(int argc, char** argv, const BackendFactory& make_backend) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    std::fprintf(stderr, "frsim: %s\nTry 'frsim --help' for the options.\n", error.c_str());
    return kExitUsage;
  }
  HidePassword(argc, argv);
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }

  // The signals are taken through a descriptor, so that the line loop ends
  // between two bytes and every destructor runs.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0)
    return Fail(std::string("cannot block signals: ") + std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);
  const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) return Fail(std::string("cannot take signals: ") + std::strerror(errno));
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { close(fd); }
  } close_stop{stop_fd};

  if (!CheckRegisterPaths(options.register_options, error)) return Fail(error);
  Journal journal;
  if (!options.journal_path.empty() && !journal.Open(options.journal_path, error)) return Fail(error);
  options.register_options.port = options.device.port;
  FaultInjector faults(options.faults);
  std::optional<Backend> backend = make_backend(options.register_options, options.speed_code, faults, error);
  if (!backend) return Fail(error);
  options.device.speed_code = backend->speed_code;

  const unsigned baud = *BaudOfSpeedCode(options.device.speed_code);
  const bool tcp = IsTcpLink(options.link_path);
  std::unique_ptr<LinePort> line;
  if (tcp) {
    line = TcpLine::Listen(options.link_path, baud, error);
  } else {
    line = options.link_path.empty() ? Line::OpenDevice(options.device_path, baud, error)
                                     : Line::CreatePty(options.link_path, baud, error);
  }
  if (!line) return Fail(error);
  Pauses pauses;
  std::unique_ptr<ControlSocket> control;
  if (!options.control_path.empty()) {
    control = ControlSocket::Open(
        options.control_path,
        [&line, &faults, &pauses, &backend](std::string_view command) {
          return Control(command, *line, faults, pauses, *backend);
        },
        error);
    if (!control) return Fail(error);
  }

  std::string where = line->slave_path();
  if (!options.link_path.empty() && !tcp) where += " as " + options.link_path;
  std::vector<std::string> replaced;
  if (backend->replaced_speed) {
    replaced.push_back("--speed " + std::to_string(options.device.speed_code) + " replaces the stored speed code " +
                       std::to_string(*backend->replaced_speed));
  }
  if (backend->replaced_clock_offset) {
    replaced.push_back("--clock-offset " + SignedSeconds(*options.register_options.clock_offset) +
                       " replaces the stored clock offset " + SignedSeconds(*backend->replaced_clock_offset));
  }
  std::string notes;
  for (const std::string& note : replaced) notes += (notes.empty() ? " (" : "; ") + note;
  if (!notes.empty()) notes += ")";
  std::printf("frsim: serving %s at %u baud, port %u%s\n", where.c_str(), baud, options.device.port, notes.c_str());
  std::fflush(stdout);

  // The default 50 µs timer slack, taken at every paced byte's turn, would
  // stretch short exchanges at high rates well past their wire time.
  if (options.device.real_time) (void)prctl(PR_SET_TIMERSLACK, 1UL);
  Device device(*line, backend->execute, options.device, faults, journal, backend->params_text, &pauses);
  Device::End end = Device::End::kStopped;
  try {
    end = device.Run(stop_fd);
  } catch (const std::exception& failure) {
    // The register failed (a state file that cannot be written, say): end, and say why.
    pauses.Ended();
    return Fail(failure.what());
  }
  pauses.Ended();
  switch (end) {
    case Device::End::kStopped:
      return 0;
    case Device::End::kVanished:
      std::fprintf(stderr, "frsim: vanished in the middle of an answer frame (fault vanish)\n");
      return 0;
    case Device::End::kPowerCut:
      // The cable stays where the register was: a host's port still opens, and hears nothing.
      if (std::string keep_error; !line->KeepForRestart(keep_error))
        std::fprintf(stderr, "frsim: the link goes with the power: %s\n", keep_error.c_str());
      std::fprintf(stderr, "frsim: power cut %s\n", device.power_cut().c_str());
      return kExitPowerCut;
    case Device::End::kLineFailed:
    case Device::End::kJournalFailed:
      break;
  }
  return Fail(device.error());
}

}  // namespace frsim
