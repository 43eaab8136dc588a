/*
 * Finds the drivers' JSON sockets and asks each for its state. RuntimeDirectories gives the places
 * to look, FindDrivers turns each matching socket into a report with only vector and socket filled
 * in, and AskDriver completes such a report over the network of local sockets, handing the reply
 * line to ReadReply. Failures end up as text in the report's `problem`, with `reached` left false,
 * so one broken driver does not stop the caller from asking the others.
 */
#include "driver_query.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kaldo_status {
namespace {

// A reply line longer than the protocol's bound is no reply.
constexpr std::size_t kMaxLine = 64 * 1024;

#ifndef KALDO_SERVICE_RUNTIME_DIR
#define KALDO_SERVICE_RUNTIME_DIR ""
#endif

// An unset variable and an empty one look the same to the callers, which then fall back to their
// defaults.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "kaldo-60.json" gives "60"; any other name nothing.
std::string VectorOf(const std::string& name) {
  // The prefix, two digits and suffix make 6 + 2 + 5 = 13 characters; checking the length first
  // keeps the offsets below in range. Lower-case digits are refused, so "kaldo-6a.json" gives
  // nothing.
  if (name.size() != 13 || name.compare(0, 6, "kaldo-") != 0 || name.compare(8, 5, ".json") != 0) return {};
  if (!IsHex(name[6]) || !IsHex(name[7])) return {};
  return name.substr(6, 2);
}

// Closes the descriptor on every return path of AskDriver. Copying is deleted because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Call it straight after the failing call, before another one can change errno.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::vector<std::string> RuntimeDirectories() {
  const std::string given = Env("KALDO_RUNTIME_DIR");
  if (!given.empty()) return {given};
  std::vector<std::string> dirs;
  if (const std::string service = KALDO_SERVICE_RUNTIME_DIR; !service.empty()) dirs.push_back(service);
  const std::string xdg = Env("XDG_RUNTIME_DIR");
  const std::string own = xdg.empty() ? "/tmp/kaldo-" + std::to_string(::geteuid()) : xdg + "/kaldo";
  // The same directory listed twice would show each of its drivers twice.
  if (std::find(dirs.begin(), dirs.end(), own) == dirs.end()) dirs.push_back(own);
  return dirs;
}

std::vector<DriverReport> FindDrivers(const std::vector<std::string>& dirs, std::vector<std::string>& unreadable) {
  std::vector<DriverReport> found;
  for (const std::string& dir : dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      if (errno != ENOENT) unreadable.push_back(dir + ": " + std::strerror(errno));
      continue;
    }
    while (const dirent* entry = ::readdir(d)) {
      const std::string vector = VectorOf(entry->d_name);
      if (vector.empty()) continue;
      const std::string path = dir + "/" + entry->d_name;
      struct stat st {};
      // lstat does not follow links, so a symbolic link with a matching name is skipped, as is a
      // plain file.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      DriverReport report;
      report.vector = vector;
      report.socket = path;
      found.push_back(std::move(report));
    }
    ::closedir(d);
  }
  // The stable sort keeps equal vectors in the order of `dirs`; Prometheus relies on it to leave
  // the first directory's series without the extra label.
  std::stable_sort(found.begin(), found.end(),
                   [](const DriverReport& a, const DriverReport& b) { return a.vector < b.vector; });
  return found;
}

void ReadReply(const std::string& line, DriverReport& report) {
  report.reached = false;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested next.
  const nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    report.problem = "the reply is not a JSON object";
    return;
  }
  const auto driver = reply.find("driver");
  if (driver == reply.end() || !driver->is_object()) {
    const auto error = reply.find("error");
    report.problem = error != reply.end() && error->is_string()
                         ? "the driver refused the query: " + error->get<std::string>()
                         : "the reply holds no driver object";
    return;
  }
  report.driver = *driver;
  report.reached = true;
  report.problem.clear();
}

void AskDriver(DriverReport& report, std::chrono::milliseconds timeout) {
  // One deadline covers all the reads, so a reply that trickles in cannot extend the wait: with 10
  // s given and 4 s used, the next poll waits at most 6 s.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  report.reached = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, because the path needs one byte more for its terminating zero, which
  // the zeroed address supplies.
  if (report.socket.size() >= sizeof address.sun_path) {
    report.problem = "the socket's name is too long";
    return;
  }
  std::memcpy(address.sun_path, report.socket.data(), report.socket.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    report.problem = Errno("socket");
    return;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    report.problem = errno == ECONNREFUSED ? "no driver listens (connection refused)" : Errno("connect");
    return;
  }
  const std::string query = "{\"query\": \"driver\"}\n";
  if (::send(fd.get(), query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) {
    report.problem = Errno("send");
    return;
  }
  std::string line;
  for (;;) {
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
      ReadReply(line.substr(0, end), report);
      return;
    }
    if (line.size() > kMaxLine) {
      report.problem = "the reply line is longer than 64 KiB";
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd.get(), POLLIN, 0};
    // Once the time is up poll is not called, since a negative timeout would make it wait without
    // limit; the 0 is then reported as no reply.
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      report.problem = ready == 0 ? "no reply within " + std::to_string(timeout.count()) + " ms" : Errno("poll");
      return;
    }
    char chunk[4096];
    const ssize_t got = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection; a line begun without its newline is dropped.
    if (got <= 0) {
      report.problem = got == 0 ? "the driver closed the connection without a reply" : Errno("recv");
      return;
    }
    line.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace kaldo_status
