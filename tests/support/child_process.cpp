/*
 * Runs a program for a test and collects what it writes. Launch forks and executes it, then starts
 * a thread that drains standard output and error into two strings until both end. That thread and
 * the waiting methods share the strings and the count of open outputs under one mutex, and a
 * condition variable reports each change. The end of the process is watched through a pidfd, which
 * gives waits a deadline. An object can start one program only, since assigning over a joinable
 * thread terminates the test.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdlib.h>

extern char** environ;

namespace kaldo_test {
namespace {

using Clock = std::chrono::steady_clock;

// Called through syscall, so no C library wrapper is needed. The descriptor becomes readable when
// the process ends; on failure it is -1 with errno set.
int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Takes a point in time, not a duration, so that a retry after a signal does not begin the wait
// anew.
bool PollReadable(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // A negative timeout would make poll wait for ever. A deadline already past becomes 0, which
    // still checks once.
    const int n = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  // Running() means not yet reaped, so a program that has ended without a Wait is collected here
  // too and leaves no zombie.
  if (Running()) {
    Signal(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // The reader uses the mutex and strings of this object, so it has to finish before they are
  // destroyed.
  if (reader_.joinable()) reader_.join();
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const Env& env) {
  return Launch(program, args, cwd, env, false);
}

bool ChildProcess::StartOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd, const Env& env) {
  return Launch(program, args, cwd, env, true);
}

bool ChildProcess::Launch(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const Env& env, bool terminal) {
  int out[2], err[2];
  if (terminal) {
    // out[0] the master side we read, out[1] the terminal the program writes to.
    out[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[0] < 0 || ::grantpt(out[0]) != 0 || ::unlockpt(out[0]) != 0) return false;
    out[1] = ::open(::ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[1] < 0) return false;
  } else if (::pipe2(out, O_CLOEXEC) != 0) {
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> env_strings;
  // Allocating after the fork could hang the child, if another thread held the allocator's lock at
  // that moment.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // Compares with the "=" included, so that setting PATH does not drop a variable such as
    // PATHEXT.
    for (const auto& [name, value] : env) replaced |= entry.substr(0, name.size() + 1) == name + "=";
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers go into env_strings, which must not grow or change from here on.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // dup2 clears close-on-exec on its copies, so 0, 1 and 2 survive the exec while the pipe ends
    // opened above close by themselves.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // _exit skips the exit handlers and buffered output that the child inherited from the test.
    // Status 126 means the directory could not be entered, 127 that the program could not be
    // executed.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  pidfd_ = PidFd(pid_);
  // Set before the thread starts, or a wait could take the initial 0 for outputs that have ended.
  open_outputs_ = 2;
  // The parent's write ends are closed by now; with one left open the reader would never see the
  // end.
  reader_ = std::thread([this, o = out[0], e = err[0]] { Capture(o, e); });
  return true;
}

// Owns both descriptors and closes each at its end or on a read error.
void ChildProcess::Capture(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);  // a terminal's master reads EIO once the program is gone
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other output can go on alone.
        fds[i].fd = -1;
        --open_count;
        --open_outputs_;
      } else {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
  }
}

bool ChildProcess::WaitOutput(std::string_view text, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // The wait also ends when both outputs have closed, so the text is looked for once more to tell
  // the two apart.
  return changed_.wait_for(lock, deadline, [&] { return out_.find(text) != std::string::npos || open_outputs_ == 0; }) &&
         out_.find(text) != std::string::npos;
}

bool ChildProcess::WaitOutputsClosed(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return open_outputs_ == 0; });
}

std::string ChildProcess::Out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::Err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  // A child can be reaped only once, so later calls get the stored status. Before a start it is
  // empty.
  if (status_ || pid_ <= 0) return status_;
  if (pidfd_ >= 0 && !PollReadable(pidfd_, Clock::now() + deadline)) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // An exit with 3 gives 3, and a death by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // What it wrote just before it ended may still be on its way from the pipes.
  WaitOutputsClosed(std::chrono::seconds(5));
  return status_;
}

void ChildProcess::Signal(int sig) const {
  // Once the child is reaped its number may go to another process, so nothing is sent any more.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

bool WaitProcessGone(pid_t pid, std::chrono::milliseconds deadline) {
  const int fd = PidFd(pid);
  // ESRCH means the process had already gone; on another error its end is not known, and the
  // answer is false.
  if (fd < 0) return errno == ESRCH;
  const bool gone = PollReadable(fd, Clock::now() + deadline);
  ::close(fd);
  return gone;
}

}  // namespace kaldo_test
