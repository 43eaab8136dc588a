// A program run by a test: its own working directory and environment
// additions, standard output and error captured, waits with deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kaldo_test {

class ChildProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` in `cwd`; `env` is added to (or replaces
  // parts of) the test's own environment. Standard input is /dev/null.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const Env& env = {});
  // The same with standard output on a pseudo-terminal (a terminal session).
  bool StartOnTerminal(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const Env& env = {});

  // True once standard output holds `text`; false when the deadline passes
  // or the output ends without it.
  bool WaitOutput(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // True once both outputs have ended (every holder of their write ends closed them).
  bool WaitOutputsClosed(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  std::string Out() const;
  std::string Err() const;

  // The exit status (128 + signal number after a signal), or nothing when
  // the deadline passes first. Once it is known, what the program wrote has
  // been collected (unless a process it left behind still holds the outputs).
  std::optional<int> Wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  void Signal(int sig) const;
  bool Running() const { return pid_ > 0 && !status_; }
  pid_t pid() const { return pid_; }

 private:
  bool Launch(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const Env& env, bool terminal);
  void Capture(int out_fd, int err_fd);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  int open_outputs_ = 0;
};

// Waits until a process that is not our child has ended.
bool WaitProcessGone(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(30));

}  // namespace kaldo_test
