#include "core/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/dos_files.h"
#include "platform/rundir.h"
#include "support/utils.h"

namespace kaldo::core {
namespace {

using platform::Cp866;
using platform::UniqueFd;

constexpr auto kStopWait = std::chrono::minutes(10);
constexpr auto kQuietStopWait = std::chrono::seconds(1);
constexpr int kBindAttempts = 3;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

struct Outcome {
  bool ok = true;
  std::string error;  // code page 866
};

Outcome Failure(std::string_view utf8, std::string_view detail = {}) {
  std::string text = Cp866(utf8);
  if (!detail.empty()) text += ": " + std::string(detail);
  return Outcome{false, text};
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Waits until a process that is not our child has ended, up to `limit`.
bool WaitGone(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.Valid() && errno == ESRCH) return true;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pidfd.Valid()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{pidfd.Get(), POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) pidfd.Reset();
      continue;
    }
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

enum class Probe { kAbsent, kStale, kLive, kError };

struct ProbeResult {
  Probe state = Probe::kAbsent;
  ucred peer{};
  Outcome error;
};

// What stands at the socket path: nothing, a socket nobody listens on, or a
// live driver whose listening process the peer credentials name.
ProbeResult ProbeSocket(const std::string& path) {
  ProbeResult result;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return result;
    result.state = Probe::kError;
    result.error = Failure("нет доступа к сокету " + path, std::strerror(errno));
    return result;
  }
  if (!S_ISSOCK(st.st_mode)) {
    result.state = Probe::kError;
    result.error = Failure("на месте сокета другой файл: " + path);
    return result;
  }
  sockaddr_un address{};
  FillAddress(path, address);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      socklen_t length = sizeof result.peer;
      if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &result.peer, &length) != 0) break;
      result.state = Probe::kLive;
      return result;
    }
    if (errno == ECONNREFUSED) {
      result.state = Probe::kStale;
      return result;
    }
    if (errno == ENOENT) return result;
    if (errno != EAGAIN && errno != EINTR) break;
    // A backlog full of clients: the driver is alive and busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  result.state = Probe::kError;
  result.error = Failure("не удалось связаться с драйвером на " + path, std::strerror(errno));
  return result;
}

// Clears the path for our own socket: a stale socket goes, a live driver of
// our user is asked to stop and waited for.
Outcome ClearSocketPath(const std::string& path, std::uint8_t vector, platform::Console& err) {
  const ProbeResult probe = ProbeSocket(path);
  switch (probe.state) {
    case Probe::kAbsent:
      return {};
    case Probe::kError:
      return probe.error;
    case Probe::kStale:
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failure("не удалось удалить старый сокет " + path, std::strerror(errno));
      return {};
    case Probe::kLive:
      break;
  }
  if (probe.peer.uid != ::geteuid()) return Failure("на векторе уже работает драйвер другого пользователя: " + path);
  if (probe.peer.pid <= 0 || probe.peer.pid == ::getpid()) return Failure("не удалось определить процесс драйвера на " + path);
  if (::kill(probe.peer.pid, SIGTERM) != 0 && errno != ESRCH) {
    return Failure("не удалось остановить драйвер на " + path, std::strerror(errno));
  }
  if (WaitGone(probe.peer.pid, kQuietStopWait)) return {};
  err.WriteLine(Cp866("Ожидание остановки прежнего драйвера на векторе 0x" + support::IntToHex(vector, 2) + " (процесс " +
                        std::to_string(probe.peer.pid) + ")..."));
  if (WaitGone(probe.peer.pid, kStopWait - kQuietStopWait)) return {};
  return Failure("прежний драйвер не остановился (процесс " + std::to_string(probe.peer.pid) + ")");
}

struct Listener {
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

Outcome BindOnce(const std::string& path, Listener& listener) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return Failure("слишком длинное имя сокета: " + path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return Failure("не удалось создать сокет", std::strerror(errno));
  // Never, not even for a moment, a socket that others may connect to.
  const mode_t old_mask = ::umask(0117);
  const int bound = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    errno = bind_errno;
    return Outcome{false, std::string()};
  }
  struct stat st {};
  if (::chmod(path.c_str(), 0660) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return Failure("не удалось открыть сокет " + path, std::strerror(e));
  }
  listener.fd = std::move(fd);
  listener.dev = st.st_dev;
  listener.ino = st.st_ino;
  return {};
}

Outcome Bind(const std::string& path, std::uint8_t vector, Listener& listener, platform::Console& err) {
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (Outcome cleared = ClearSocketPath(path, vector, err); !cleared.ok) return cleared;
    Outcome bound = BindOnce(path, listener);
    if (bound.ok || !bound.error.empty()) return bound;
    if (errno != EADDRINUSE) return Failure("не удалось открыть сокет " + path, std::strerror(errno));
  }
  return Failure("сокет занят: " + path);
}

void RemoveOwnSocket(const std::string& path, const Listener& listener) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == listener.dev && st.st_ino == listener.ino) ::unlink(path.c_str());
}

void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int ServeUntilStopped(const std::string& path, Listener& listener, const ServiceHandler& handler) {
  sigset_t stop_signals = StopSignals();
  UniqueFd stop(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  // Without the signalfd the signals must at least keep their default effect.
  if (!stop.Valid()) ::sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
  RaiseFileLimit();
  Serve(listener.fd.Get(), stop.Get(), handler);
  RemoveOwnSocket(path, listener);
  return 0;
}

void WriteAllTo(int fd, std::string_view bytes) { platform::WriteAll(fd, bytes); }

bool Foreground() {
  const char* value = std::getenv("KALDO_FOREGROUND");
  return value && std::string_view(value) == "1";
}

// Points stdin, stdout and stderr at /dev/null: the daemon never writes to
// the terminal it was started from.
void LeaveTerminal() {
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.Valid()) return;
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null.Get(), fd);
}

}  // namespace

SocketPath ResolveSocketPath(std::uint8_t vector) {
  const platform::RuntimeDir dir = platform::ResolveRuntimeDir();
  if (!dir.ok) return SocketPath{false, {}, Cp866("каталог сокетов недоступен: ") + dir.error};
  return SocketPath{true, dir.path + "/" + platform::SocketName(vector), {}};
}

int InstallDriver(std::uint8_t vector, const ServiceHandler& handler, const InstallTexts& texts,
                  platform::Console& out, platform::Console& err) {
  const SocketPath socket_path = ResolveSocketPath(vector);
  if (!socket_path.ok) {
    err.WriteLine(socket_path.error);
    return 1;
  }
  const std::string& path = socket_path.path;
  ::signal(SIGPIPE, SIG_IGN);
  // The old driver is stopped here, where the terminal can still say that we
  // wait for it and Ctrl-C still ends the wait.
  if (Outcome cleared = ClearSocketPath(path, vector, err); !cleared.ok) {
    err.WriteLine(cleared.error);
    return 1;
  }
  // Blocked before our socket exists, so a stop request is never lost and
  // never cuts an exchange short: it is taken from the signalfd between calls.
  sigset_t stop_signals = StopSignals();
  ::sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  Listener listener;
  if (Foreground()) {
    if (Outcome bound = Bind(path, vector, listener, err); !bound.ok) {
      err.WriteLine(bound.error);
      return 1;
    }
    out.WriteLine(texts.success_line);
    return ServeUntilStopped(path, listener, handler);
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    err.WriteLine(Failure("не удалось запустить драйвер", std::strerror(errno)).error);
    return 1;
  }
  UniqueFd from_child(pipe_fds[0]);
  UniqueFd to_parent(pipe_fds[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    err.WriteLine(Failure("не удалось запустить драйвер", std::strerror(errno)).error);
    return 1;
  }
  if (child == 0) {
    from_child.Reset();
    ::setsid();
    LeaveTerminal();
    if (Outcome bound = Bind(path, vector, listener, err); !bound.ok) {
      WriteAllTo(to_parent.Get(), "E" + bound.error);
      return 1;
    }
    WriteAllTo(to_parent.Get(), "K");
    to_parent.Reset();
    return ServeUntilStopped(path, listener, handler);
  }
  to_parent.Reset();
  // The parent serves nothing: Ctrl-C may end its wait for the child.
  ::sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
  std::string report;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(from_child.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  if (report == "K") {
    out.WriteLine(texts.success_line);
    return 0;
  }
  err.WriteLine(report.size() > 1 ? report.substr(1) : Cp866("драйвер не запустился"));
  return 1;
}

}  // namespace kaldo::core
