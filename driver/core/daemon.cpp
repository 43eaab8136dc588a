#include "core/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/health.h"
#include "core/service.h"
#include "core/service_mode.h"
#include "platform/dos_files.h"
#include "platform/rundir.h"
#include "support/log.h"
#include "support/utils.h"

namespace kaldo::core {
namespace {

using platform::Cp866;
using platform::UniqueFd;

constexpr auto kStopWait = std::chrono::minutes(10);
constexpr auto kQuietStopWait = std::chrono::seconds(1);
constexpr auto kClosedStopWait = std::chrono::seconds(10);

// Each ends the daemon between two exchanges, never inside one.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// Signals whose default would kill the daemon mid-exchange and which mean
// nothing to it. Fault signals keep their defaults.
constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

void IgnoreStraySignals() {
  for (const int sig : kIgnoredSignals) ::signal(sig, SIG_IGN);
}

struct Outcome {
  bool ok = true;
  std::string error;  // code page 866
  int status = 1;     // the exit status it ends the start with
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
  UniqueFd connection;
  Outcome error;
};

// What stands at the socket path: nothing, a socket nobody listens on, or a
// live listener whose process the peer credentials name.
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
      result.connection = std::move(fd);
      return result;
    }
    if (errno == ECONNREFUSED) {
      result.state = Probe::kStale;
      return result;
    }
    if (errno == ENOENT) return result;
    if (errno != EAGAIN && errno != EINTR) break;
    // A backlog full of clients: the listener is alive and busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  result.state = Probe::kError;
  result.error = Failure("не удалось связаться с драйвером на " + path, std::strerror(errno));
  return result;
}

// kaldo answers the version query with its version text (a busy one once
// its exchange is done). Reads the answer into `got` up to `deadline`.
enum class Peer { kKaldo, kOther, kSilent, kClosed };

Peer ReadVersion(int fd, std::string& got, std::chrono::steady_clock::time_point deadline) {
  const std::string expected = std::string(1, static_cast<char>(kVersionAnswer)) + VersionText() + '\0';
  while (got.size() < expected.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Peer::kSilent;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return Peer::kOther;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return got.empty() ? Peer::kClosed : Peer::kOther;
    got.append(buffer, static_cast<std::size_t>(n));
    if (expected.compare(0, got.size(), got) != 0) return Peer::kOther;
  }
  return Peer::kKaldo;
}

std::string VectorText(std::uint8_t vector) { return "0x" + support::IntToHex(vector, 2); }

// Waits for `done` up to `limit`; after a quiet second it says on the
// terminal what it waits for.
template <typename Wait>
bool WaitSaying(Wait&& done, std::chrono::steady_clock::duration limit, platform::Console& err,
                const std::string& what) {
  if (done(std::min<std::chrono::steady_clock::duration>(limit, kQuietStopWait))) return true;
  if (limit <= kQuietStopWait) return false;
  err.WriteLine(Cp866(what));
  return done(limit - kQuietStopWait);
}

enum class Stop { kStopped, kNotListening, kFailed };

// The SIGTERM of a driver that takes the vector over carries this value, so
// that the driver it stops can say why it ends (a plain kill is a plain stop).
constexpr int kTakeoverValue = 0x4B41;

bool SendTakeover(pid_t pid) {
  sigval value{};
  value.sival_int = kTakeoverValue;
  return ::sigqueue(pid, SIGTERM, value) == 0;
}

Outcome RefusedTakeover(pid_t pid, std::uint8_t vector) {
  return Outcome{false,
                 Cp866("на векторе " + VectorText(vector) + " уже работает драйвер (") + DescribeProcess(pid) +
                     Cp866("): он продолжает работать, этот запуск отменён"),
                 kExitNotConfigured};
}

// Whether the stop that ended serving came from a driver that took the
// vector over; says so on standard error (the journal of a service).
bool SayIfDisplaced(int stop_fd, std::uint8_t vector) {
  signalfd_siginfo info{};
  if (stop_fd < 0 || ::read(stop_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
  if (info.ssi_signo != SIGTERM || info.ssi_code != SI_QUEUE || info.ssi_int != kTakeoverValue) return false;
  platform::Console(STDERR_FILENO)
      .WriteLine(Cp866("драйвер остановлен: вектор " + VectorText(vector) + " занял новый драйвер (") +
                 DescribeProcess(static_cast<int>(info.ssi_pid)) + ")");
  return true;
}

// Whether standard error is the journal's stream (systemd names it in
// JOURNAL_STREAM as "device:inode"): then a line may carry its priority.
bool ErrorGoesToJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long dev = 0, ino = 0;
  struct stat st {};
  return stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && ::fstat(STDERR_FILENO, &st) == 0 &&
         st.st_dev == dev && st.st_ino == ino;
}

// Every change of the register's health becomes one line on standard error;
// in the journal a trouble is a warning ("<4>"), its end a notice ("<5>"),
// so that journalctl -p warning shows what went wrong.
void ReportHealth() {
  const bool journal = ErrorGoesToJournal();
  DriverHealth().SetSink([journal](std::string_view line, bool trouble) {
    const std::string priority = journal ? (trouble ? "<4>" : "<5>") : "";
    platform::Console(STDERR_FILENO).WriteLine(priority + std::string(line));
  });
  DriverHealth().RecordLog(support::CurrentLogState());
}

// Stops the driver that listens on the vector's socket: only kaldo of our
// own user is sent SIGTERM.
Stop StopListener(const std::string& path, std::uint8_t vector, platform::Console& err, Outcome& error) {
  ProbeResult probe = ProbeSocket(path);
  if (probe.state == Probe::kError) {
    error = probe.error;
    return Stop::kFailed;
  }
  if (probe.state != Probe::kLive) return Stop::kNotListening;
  if (probe.peer.uid != ::geteuid()) {
    error = Failure("на векторе уже работает драйвер другого пользователя: " + path);
    return Stop::kFailed;
  }
  if (probe.peer.pid <= 0 || probe.peer.pid == ::getpid()) {
    error = Failure("не удалось определить процесс драйвера на " + path);
    return Stop::kFailed;
  }
  const pid_t pid = probe.peer.pid;
  Peer peer = Peer::kClosed;
  std::string answer;
  const bool sent = ::send(probe.connection.Get(), "\0\0", 2, MSG_NOSIGNAL) == 2;
  const bool answered = !sent || WaitSaying(
      [&](std::chrono::steady_clock::duration limit) {
        peer = ReadVersion(probe.connection.Get(), answer, std::chrono::steady_clock::now() + limit);
        return peer != Peer::kSilent;
      },
      kStopWait, err, "Ожидание ответа драйвера на векторе " + VectorText(vector) + " (процесс " + std::to_string(pid) + ")...");
  probe.connection.Reset();
  if (!answered) {
    error = Failure("драйвер на векторе не отвечает (процесс " + std::to_string(pid) + ")");
    return Stop::kFailed;
  }
  // Closed unanswered: a driver that another start is stopping ends at once.
  if (peer == Peer::kClosed && WaitGone(pid, kClosedStopWait)) return Stop::kStopped;
  if (peer != Peer::kKaldo) {
    error = Failure("на сокете работает другая программа, не драйвер (процесс " + std::to_string(pid) + "): " + path);
    return Stop::kFailed;
  }
  if (TakeoverRefused()) {
    error = RefusedTakeover(pid, vector);
    return Stop::kFailed;
  }
  if (!SendTakeover(pid) && errno != ESRCH) {
    error = Failure("не удалось остановить драйвер на " + path, std::strerror(errno));
    return Stop::kFailed;
  }
  const bool gone = WaitSaying([pid](std::chrono::steady_clock::duration limit) { return WaitGone(pid, limit); },
                               kStopWait, err,
                               "Ожидание остановки прежнего драйвера на векторе " + VectorText(vector) + " (процесс " +
                                   std::to_string(pid) + ")...");
  if (gone) return Stop::kStopped;
  error = Failure("прежний драйвер не остановился (процесс " + std::to_string(pid) + ")");
  return Stop::kFailed;
}

// Opens the vector's lock file for the driver's user alone: anyone who may
// open it may lock it, and a lock that is not a driver's blocks every start.
// One left open to others by an older start is made private.
UniqueFd OpenLockFile(const std::string& lock_path) {
  UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  struct stat st {};
  if (lock.Valid() && ::fstat(lock.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::fchmod(lock.Get(), 0600);
  }
  return lock;
}

// A driver holds its lock exclusively: a lock held that can still be shared
// is held by some other program, which stopping the driver would not end.
bool HeldSharedOnly(int lock) {
  if (::flock(lock, LOCK_SH | LOCK_NB) != 0) return false;
  ::flock(lock, LOCK_UN);
  return true;
}

// Takes the vector's lock, stopping the driver that holds it: the one that
// holds the lock is the only one that binds, so one driver serves a vector
// whatever the timing. With the lock held, a socket left at the path goes.
Outcome TakeVector(const std::string& lock_path, const std::string& path, std::uint8_t vector, UniqueFd& lock,
                   platform::Console& err) {
  lock = OpenLockFile(lock_path);
  if (!lock.Valid()) return Failure("не удалось открыть файл блокировки " + lock_path, std::strerror(errno));
  const auto since = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> shared_since;
  bool said = false;
  for (;;) {
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Failure("не удалось заблокировать " + lock_path, std::strerror(errno));
    if (HeldSharedOnly(lock.Get())) {
      // Another start looks the same way, but for a moment only.
      const auto now = std::chrono::steady_clock::now();
      if (!shared_since) shared_since = now;
      if (now - *shared_since > kQuietStopWait) {
        return Failure("файл блокировки " + lock_path + " занят другой программой, не драйвером");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    shared_since.reset();
    Outcome error;
    const Stop stop = StopListener(path, vector, err, error);
    if (stop == Stop::kFailed) return error;
    if (stop == Stop::kStopped) continue;
    // The holder is starting and does not listen yet.
    const auto waited = std::chrono::steady_clock::now() - since;
    if (waited > kStopWait) return Failure("вектор занят: " + lock_path);
    if (waited > kQuietStopWait && !said) {
      err.WriteLine(Cp866("Ожидание драйвера, запускаемого на векторе " + VectorText(vector) + "..."));
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A driver from before the lock, or another program, may still listen there.
  for (;;) {
    Outcome error;
    const Stop stop = StopListener(path, vector, err, error);
    if (stop == Stop::kFailed) return error;
    if (stop == Stop::kNotListening) break;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failure("не удалось удалить старый сокет " + path, std::strerror(errno));
  return {};
}

struct Listener {
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

Outcome Bind(const std::string& path, Listener& listener) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return Failure("слишком длинное имя сокета: " + path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return Failure("не удалось создать сокет", std::strerror(errno));
  // Never, not even for a moment, a socket that others may connect to.
  const mode_t old_mask = ::umask(0117);
  const int bound = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return Failure("не удалось открыть сокет " + path, std::strerror(bind_errno));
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

// Binds the other sockets of the vector beside the first: with the lock
// held, whatever socket is left at their paths is an old one of ours.
Outcome BindAll(const SocketPath& paths, const Service& service, std::vector<Listener>& listeners) {
  listeners.resize(service.sockets.size());
  for (std::size_t i = 0; i < service.sockets.size(); ++i) {
    const std::string path = paths.stem + service.sockets[i].suffix;
    if (i > 0) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Failure("на месте сокета другой файл: " + path);
        if (::unlink(path.c_str()) != 0) return Failure("не удалось удалить старый сокет " + path, std::strerror(errno));
      }
    }
    if (Outcome bound = Bind(path, listeners[i]); !bound.ok) return bound;
  }
  return {};
}

void RemoveOwnSockets(const SocketPath& paths, const Service& service, const std::vector<Listener>& listeners) {
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    if (listeners[i].fd.Valid()) RemoveOwnSocket(paths.stem + service.sockets[i].suffix, listeners[i]);
  }
}

// The serving process's whole life: binds every socket, opens what the
// service needs, says whether it serves, resolves what the last run left
// unfinished before anyone is served, and serves until a stop signal.
int BindRecoverServe(const SocketPath& paths, std::uint8_t vector, const Service& service,
                     const std::function<void(const Outcome&)>& report) {
  std::vector<Listener> listeners;
  Outcome started = BindAll(paths, service, listeners);
  if (started.ok && service.open) {
    if (std::string error = service.open(); !error.empty()) started = Outcome{false, error};
  }
  if (!started.ok) {
    RemoveOwnSockets(paths, service, listeners);
    report(started);
    return 1;
  }
  report(started);
  sigset_t stop_signals = StopSignals();
  UniqueFd stop(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  // Without the signalfd the signals must at least keep their default effect.
  if (!stop.Valid()) ::sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
  RaiseFileLimit();
  ReportHealth();
  std::vector<std::unique_ptr<Task>> first;
  if (service.recover) first = service.recover();
  std::vector<Endpoint> endpoints;
  for (std::size_t i = 0; i < service.sockets.size(); ++i) {
    endpoints.push_back(service.sockets[i].endpoint(listeners[i].fd.Get()));
  }
  Serve(endpoints, stop.Get(), 0, std::move(first), service.retry);
  RemoveOwnSockets(paths, service, listeners);
  // A service manager restarts what ended in failure.
  return SayIfDisplaced(stop.Get(), vector) ? kExitDisplaced : 0;
}

void WriteAllTo(int fd, std::string_view bytes) { platform::WriteAll(fd, bytes); }

bool Foreground() {
  const char* value = std::getenv("KALDO_FOREGROUND");
  return value && std::string_view(value) == "1";
}

// What the starting shell or service manager left open is not ours to hold
// (a pipe held open keeps its reader waiting forever).
void CloseInheritedDescriptors() {
  if (::close_range(3, ~0U, 0) == 0) return;
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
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
  if (!dir.ok) return SocketPath{false, {}, {}, {}, Cp866("каталог сокетов недоступен: ") + dir.error};
  std::string path = dir.path + "/" + platform::SocketName(vector);
  std::string stem = path.substr(0, path.rfind('.'));
  return SocketPath{true, std::move(path), dir.path + "/" + platform::LockName(vector), std::move(stem), {}};
}

int InstallDriver(std::uint8_t vector, const Service& service, const InstallTexts& texts, platform::Console& out,
                  platform::Console& err) {
  CloseInheritedDescriptors();
  const SocketPath socket_path = ResolveSocketPath(vector);
  if (!socket_path.ok) {
    err.WriteLine(socket_path.error);
    return 1;
  }
  const std::string& path = socket_path.path;
  ::signal(SIGPIPE, SIG_IGN);
  // The old driver is stopped here, where the terminal can still say that we
  // wait for it and Ctrl-C still ends the wait. The lock is held for the
  // daemon's life (the detached child shares it).
  UniqueFd lock;
  if (Outcome taken = TakeVector(socket_path.lock_path, path, vector, lock, err); !taken.ok) {
    err.WriteLine(taken.error);
    return taken.status;
  }
  // Blocked before our socket exists, so a stop request is never lost and
  // never cuts an exchange short: it is taken from the signalfd between calls.
  sigset_t stop_signals = StopSignals();
  ::sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  if (Foreground()) {
    IgnoreStraySignals();
    return BindRecoverServe(socket_path, vector, service, [&](const Outcome& outcome) {
      if (outcome.ok) {
        out.WriteLine(texts.success_line);
      } else {
        err.WriteLine(outcome.error);
      }
    });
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
    IgnoreStraySignals();
    return BindRecoverServe(socket_path, vector, service, [&](const Outcome& outcome) {
      WriteAllTo(to_parent.Get(), outcome.ok ? std::string("K") : "E" + outcome.error);
      to_parent.Reset();
    });
  }
  to_parent.Reset();
  lock.Reset();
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
