// What is left of the line after a power cut. A register without power still
// hangs on its cable: a host's port opens and hears nothing. So a keeper, a
// process of its own, takes over the pseudo-terminal and its link when frsim
// ends with a power cut, swallows whatever the host sends, and ends when a
// frsim started again at that link has put its own line there, when the link
// is gone, on SIGTERM, SIGINT or SIGHUP, or after `keep_for`; in the last two
// cases it removes the link if it still leads to its pseudo-terminal.
#pragma once

#include <chrono>
#include <string>

#include "line/slave_watch.h"

namespace frsim {

inline constexpr std::chrono::seconds kLinkKeepTime{60};

// Starts the keeper for the master `master_fd` and its open slave `slave_fd`,
// reachable as `link_path` -> `slave_path`, with the slave's watch (its fd -1:
// none), so that a host killed on the kept line leaves it free. It holds nothing else of this
// process (no lock, no file, no output): once this returns true, a frsim may
// start again at once. False, with the reason in `error`, when it cannot.
bool KeepLink(int master_fd, int slave_fd, const SlaveWatch& slave_watch, const std::string& link_path,
              const std::string& slave_path, std::chrono::milliseconds keep_for, std::string& error);

}  // namespace frsim
