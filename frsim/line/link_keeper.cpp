#include "line/link_keeper.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "line/slave_watch.h"

namespace frsim {
namespace {

// What the keeper works with, all of it made before the fork: between fork and
// exit a child of a threaded process may only make plain system calls.
struct Keeper {
  int master, slave;
  SlaveWatch slave_watch;
  int watch, signals, ready;
  const char* link;
  const char* slave_path;
  std::size_t slave_length;
  std::int64_t keep_for_ms;
};

bool LinkLeadsToSlave(const Keeper& k) {
  char target[PATH_MAX];
  const ssize_t length = readlink(k.link, target, sizeof target);
  return length >= 0 && static_cast<std::size_t>(length) == k.slave_length &&
         std::memcmp(target, k.slave_path, k.slave_length) == 0;
}

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseRange(int first, int last) {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  for (int fd = first; fd <= last && fd < 65536; ++fd) close(fd);
}

// Closes every descriptor but those in `keep` (sorted here, in place).
void CloseAllBut(int* keep, int count) {
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
  int next = 0;
  for (int i = 0; i < count; ++i) {
    CloseRange(next, keep[i] - 1);
    next = keep[i] + 1;
  }
  CloseRange(next, INT_MAX);
}

sigset_t StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
  return stop;
}

[[noreturn]] void RunKeeper(const Keeper& k) {
  const sigset_t stop = StopSignals();
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  setsid();  // no terminal's signals, no process group of the one who started frsim
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) dup2(null, fd);
  int keep[] = {0, 1, 2, k.master, k.slave, k.slave_watch.fd, k.watch, k.signals, k.ready};
  CloseAllBut(keep, static_cast<int>(sizeof keep / sizeof keep[0]));
  // Nothing of frsim's is held here any more: it may end and start again.
  const char started = 1;
  (void)!write(k.ready, &started, 1);
  close(k.ready);

  const std::int64_t deadline = MonotonicMs() + k.keep_for_ms;
  SlaveWatch slave_watch = k.slave_watch;
  // At the slave's watch, with no new close; frsim may have left a look to take.
  std::int64_t look_again = slave_watch.looks_left > 0 ? MonotonicMs() : -1;
  while (LinkLeadsToSlave(k)) {
    const std::int64_t now = MonotonicMs();
    const std::int64_t left = deadline - now;
    if (left <= 0) break;
    const std::int64_t wait = look_again < 0 ? left : std::max<std::int64_t>(0, std::min(left, look_again - now));
    pollfd fds[4] = {{k.master, POLLIN, 0}, {k.watch, POLLIN, 0}, {k.signals, POLLIN, 0}, {slave_watch.fd, POLLIN, 0}};
    const int ready = poll(fds, 4, static_cast<int>(wait < INT_MAX ? wait : INT_MAX));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[2].revents & POLLIN) != 0) break;
    char buffer[4096];
    if ((fds[0].revents & POLLIN) != 0)
      while (read(k.master, buffer, sizeof buffer) > 0) {
      }  // a register without power hears nothing
    else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      break;
    if ((fds[1].revents & POLLIN) != 0)
      while (read(k.watch, buffer, sizeof buffer) > 0) {
      }  // the loop's condition looks at the link itself
    // A host killed on a line without power must not leave it busy for the next.
    if ((fds[3].revents & POLLIN) != 0 || (look_again >= 0 && MonotonicMs() >= look_again)) {
      const int again_ms = NoteSlaveCloses(slave_watch, k.slave);
      look_again = again_ms < 0 ? -1 : MonotonicMs() + again_ms;
    }
  }
  // Time is up or a stop signal came; a link that leads elsewhere is the next frsim's.
  if (LinkLeadsToSlave(k)) unlink(k.link);
  _exit(0);
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool KeepLink(int master_fd, int slave_fd, const SlaveWatch& slave_watch, const std::string& link_path,
              const std::string& slave_path, std::chrono::milliseconds keep_for, std::string& error) {
  const std::filesystem::path parent = std::filesystem::path(link_path).parent_path();
  const std::string dir = parent.empty() ? "." : parent.string();
  // Set up before the fork, so that no change of the link between the fork and
  // the keeper's first look goes unseen.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    error = SystemError("cannot watch " + dir);
    if (watch >= 0) close(watch);
    return false;
  }
  const sigset_t stop = StopSignals();
  const int signals = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  int ready[2] = {-1, -1};
  if (signals < 0 || pipe2(ready, O_CLOEXEC) != 0) {
    error = SystemError("cannot set up the keeper of " + link_path);
    close(watch);
    if (signals >= 0) close(signals);
    return false;
  }
  const Keeper keeper{master_fd, slave_fd, slave_watch, watch, signals, ready[1],
                      link_path.c_str(), slave_path.c_str(), slave_path.size(), keep_for.count()};
  // Twice, so that the keeper is nobody's child to wait for.
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) RunKeeper(keeper);
    _exit(0);
  }
  if (child > 0)
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  close(ready[1]);
  close(watch);
  close(signals);
  // Until the keeper has let go of every descriptor but its line's, a frsim
  // started again would find this one's locks still held. No byte: it never ran.
  char started = 0;
  ssize_t got = 0;
  while ((got = read(ready[0], &started, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  if (got != 1) {
    error = "cannot start the keeper of " + link_path;
    return false;
  }
  return true;
}

}  // namespace frsim
