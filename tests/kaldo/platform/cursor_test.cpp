/*
 * Runs a console mode in a child process, once for each way it can end, and checks that the cursor
 * is shown again and that the exit status is what the ending alone would give. RunOnTerminal forks
 * the child on a pseudo-terminal and collects its output, while ConsoleMode hides the cursor under
 * two nested keepers and ends as told. The child is needed because exit() and the signals would
 * end the test program itself.
 */
#include "platform/cursor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace kaldo::platform {
namespace {

constexpr std::string_view kHide = "\x1b[?25l";
constexpr std::string_view kShow = "\x1b[?25h";

enum class Ending { kReturn, kExit, kCtrlC, kTerm, kIgnoredInt };

// What a console mode leaves on its terminal, and how the process ended.
struct Outcome {
  std::string output;
  // As waitpid gives it, to be read with the WIF macros.
  int status = 0;
};

// Runs in the child only. It must not return, or the child would go on running the parent's test
// code.
[[noreturn]] void ConsoleMode(Ending ending) {
  // Set before the keepers exist, so that they find SIGINT already ignored.
  if (ending == Ending::kIgnoredInt) ::signal(SIGINT, SIG_IGN);
  {
    CursorKeeper keeper;
    CursorKeeper nested;  // a mode inside a mode must not chain to itself
    ::write(STDOUT_FILENO, kHide.data(), kHide.size());
    switch (ending) {
      case Ending::kReturn:
        // Leaving the block runs both destructors; the _exit below would run none.
        break;
      case Ending::kExit:
        // exit() does not destroy local objects, so here the cursor has to come back without the
        // keepers' destructors.
        std::exit(3);
      case Ending::kCtrlC:
        ::raise(SIGINT);
        // Reached only if the signal did not end the process. The child then exits with 0 and the
        // WIFSIGNALED check fails.
        break;
      case Ending::kTerm:
        ::raise(SIGTERM);
        break;
      case Ending::kIgnoredInt:
        ::raise(SIGINT);
        ::write(STDOUT_FILENO, "still here", 10);
        break;
    }
  }
  ::_exit(0);
}

Outcome RunOnTerminal(Ending ending) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) ConsoleMode(ending);
  Outcome outcome;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the console mode did not end";
      ::kill(pid, SIGKILL);
      // The child was killed first, as waitpid below would otherwise wait for it without limit.
      break;
    }
    pollfd fd{master, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::waitpid(pid, &outcome.status, 0);
  ::close(master);
  return outcome;
}

TEST(CursorKeeper, EveryEndingLeavesTheCursorVisible) {
  struct Case {
    const char* why;
    Ending ending;
    bool signaled;
    int code;  // exit code or signal
  };
  for (const Case& c : {Case{"return", Ending::kReturn, false, 0}, Case{"exit()", Ending::kExit, false, 3},
                        Case{"Ctrl-C", Ending::kCtrlC, true, SIGINT}, Case{"SIGTERM", Ending::kTerm, true, SIGTERM},
                        Case{"ignored SIGINT", Ending::kIgnoredInt, false, 0}}) {
    const Outcome outcome = RunOnTerminal(c.ending);
    const auto hide = outcome.output.find(kHide);
    ASSERT_NE(hide, std::string::npos) << c.why;
    // Searched from the hide sequence on, so only a show that comes after it counts.
    EXPECT_NE(outcome.output.find(kShow, hide), std::string::npos) << c.why;
    if (c.signaled) {
      EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == c.code) << c.why;
    } else {
      EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == c.code) << c.why;
    }
  }
  EXPECT_NE(RunOnTerminal(Ending::kIgnoredInt).output.find("still here"), std::string::npos)
      << "an ignored signal stays ignored";
}

TEST(CursorKeeper, WritesNothingWithoutATerminal) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // With stderr redirected as well, neither output is a terminal even when the tests are started
    // from one.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(out[0]);
    ConsoleMode(Ending::kCtrlC);
  }
  // The parent closes its write end next; while that is open, the read loop never sees the end of
  // the pipe.
  ASSERT_GT(pid, 0);
  ::close(out[1]);
  std::string output;
  char buffer[64];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The mode's own hide sequence is all there is: the keepers added no show, and SIGINT still
  // ended the process.
  EXPECT_EQ(output, kHide);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

}  // namespace
}  // namespace kaldo::platform
