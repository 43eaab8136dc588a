#include "platform/cursor.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace kaldo::platform {
namespace {

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Plain data only: the signal handler reads it.
std::atomic<int> terminal_fd{-1};
std::array<struct sigaction, kSignals.size()> previous{};
bool atexit_registered = false;
int keepers = 0;  // nested keepers share the first one's handlers

int TerminalFd() {
  if (::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  if (::isatty(STDERR_FILENO)) return STDERR_FILENO;
  return -1;
}

void ShowCursorAtExit() { ShowCursor(); }

// Shows the cursor, then lets the signal do what it did before: the previous
// handler runs, an ignored signal stays ignored, a default one terminates.
void OnSignal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  ShowCursor();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& old = previous[i];
    if (old.sa_handler == SIG_DFL) {
      ::signal(sig, SIG_DFL);
      ::raise(sig);  // delivered when this handler returns
    } else if (old.sa_handler == SIG_IGN) {
      // stays ignored
    } else if (old.sa_flags & SA_SIGINFO) {
      old.sa_sigaction(sig, info, context);
    } else {
      old.sa_handler(sig);
    }
  }
  errno = saved_errno;
}

}  // namespace

void ShowCursor() {
  const int fd = terminal_fd.load();
  if (fd < 0) return;
  const int saved_errno = errno;
  // Best effort: a terminal that has gone away cannot show anything anyway.
  [[maybe_unused]] const ssize_t written = ::write(fd, kShowCursor, sizeof kShowCursor - 1);
  errno = saved_errno;
}

CursorKeeper::CursorKeeper() {
  if (keepers++ > 0) return;
  terminal_fd.store(TerminalFd());
  if (!atexit_registered) atexit_registered = std::atexit(&ShowCursorAtExit) == 0;
  struct sigaction action {};
  action.sa_sigaction = &OnSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
}

CursorKeeper::~CursorKeeper() {
  if (--keepers > 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  ShowCursor();
  terminal_fd.store(-1);
}

}  // namespace kaldo::platform
