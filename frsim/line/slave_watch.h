// A host that dies holding a pseudo-terminal leaves its exclusive mode
// (TIOCEXCL) on it: the mode belongs to the terminal, which lives as long as
// frsim holds its master, so every later open by the next host would find the
// line busy, unlike a real port, whose mode goes with its last close. The
// watch sees the slave's closes and clears the mode once no host holds the
// line any more: none holds a lock (flock) on it, as a driver that takes a
// line exclusively does for as long as it has it open.
#pragma once

#include <string>

namespace frsim {

struct SlaveWatch {
  int fd = -1;             // the slave's closes (inotify)
  char lock_key[64] = {};  // the slave as /proc/locks names it: "00:19:5" (device in hex, inode)
  int looks_left = 0;      // at a close that found a lock still standing
};

// Starts watching the slave at `slave_path`; false with the reason in `error`.
bool WatchSlave(const std::string& slave_path, SlaveWatch& watch, std::string& error);

// Reads the closes waiting on the watch; after one, with no lock on the
// slave left, clears its exclusive mode through frsim's own `slave_fd`.
// The kernel reports a close before it lets go of that file's lock, so a
// lock seen then may be the closer's own: the result is the milliseconds
// after which the caller looks again (through this call, even with no new
// close), or -1 when nothing is left to decide.
// Plain system calls on the stack only: a keeper forked from a threaded
// frsim uses it too.
int NoteSlaveCloses(SlaveWatch& watch, int slave_fd);

}  // namespace frsim
