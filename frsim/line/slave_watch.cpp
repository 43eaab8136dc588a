#include "line/slave_watch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace frsim {
namespace {

// Whether a line of /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF")
// is a held flock on the file named by `key`; "->" marks a waiter, which holds nothing.
bool HeldFlockOn(const char* line, const char* key) {
  if (std::strstr(line, "->") != nullptr || std::strstr(line, " FLOCK ") == nullptr) return false;
  const std::size_t length = std::strlen(key);
  for (const char* at = std::strstr(line, key); at != nullptr; at = std::strstr(at + 1, key))
    if (at > line && at[-1] == ' ' && at[length] == ' ') return true;
  return false;
}

bool ListedInOnePass(const char* key) {
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell: leave the mode to whoever may hold the line
  char chunk[4096];
  char line[512];
  std::size_t used = 0;
  bool held = false;
  for (ssize_t got; !held && (got = read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      held = true;
      break;
    }
    for (ssize_t i = 0; i < got && !held; ++i) {
      if (chunk[i] != '\n') {
        if (used + 1 < sizeof line) line[used++] = chunk[i];
        continue;
      }
      line[used] = '\0';
      used = 0;
      held = HeldFlockOn(line, key);
    }
  }
  close(fd);
  return held;
}

// The kernel hands /proc/locks out a page at a time; a lock released by
// anyone between two pages shifts the rest, and the line at the seam is not
// seen. Only several passes that all miss the lock show it free.
bool LockedByAnyone(const char* key) {
  constexpr int kPasses = 3;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (ListedInOnePass(key)) return true;
  }
  return false;
}

}  // namespace

bool WatchSlave(const std::string& slave_path, SlaveWatch& watch, std::string& error) {
  struct stat info {};
  if (stat(slave_path.c_str(), &info) != 0) {
    error = "cannot look at " + slave_path + ": " + std::strerror(errno);
    return false;
  }
  std::snprintf(watch.lock_key, sizeof watch.lock_key, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch.fd < 0 || inotify_add_watch(watch.fd, slave_path.c_str(), IN_CLOSE) < 0) {
    error = "cannot watch " + slave_path + ": " + std::strerror(errno);
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = -1;
    return false;
  }
  return true;
}

int NoteSlaveCloses(SlaveWatch& watch, int slave_fd) {
  // A lock that outlives its closer's close by more than this is a host's that still holds the line.
  constexpr int kLooks = 20;
  constexpr int kLookAgainMs = 10;
  bool closed = false;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t got = read(watch.fd, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    closed = true;  // a close is all the watch reports
    // Events are read whole: a buffer not filled up held all there were (one read an exchange).
    if (static_cast<std::size_t>(got) < sizeof events - sizeof(inotify_event) - NAME_MAX - 1) break;
  }
  if (closed) watch.looks_left = kLooks;
  if (watch.looks_left == 0) return -1;
  --watch.looks_left;
  // A host that closed in good order cleared the mode itself (and the locks
  // are not read after every exchange); one that was killed could not. With
  // no host left on the line, the mode is nobody's.
  int exclusive = 0;
  if (ioctl(slave_fd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) {
    watch.looks_left = 0;
  } else if (!LockedByAnyone(watch.lock_key)) {
    (void)ioctl(slave_fd, TIOCNXCL);
    watch.looks_left = 0;
  }
  return watch.looks_left > 0 ? kLookAgainMs : -1;
}

}  // namespace frsim
