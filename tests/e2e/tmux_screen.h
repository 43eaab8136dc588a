// A full-screen program in a terminal of its own: a private tmux server
// (tmux -L <unique name>, ended with the test, no other server touched),
// one 80x25 session under C.UTF-8. Keys go one at a time, the test waiting
// for what each shows, or as a terminal sends a paste or a fast typist:
// several in one write, or one right after the other. Waits have
// deadlines, never a fixed time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace kaldo_e2e {

class TmuxScreen {
 public:
  TmuxScreen() : name_("kaldo-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {}
  ~TmuxScreen() {
    if (!cwd_.empty()) KillServer();
  }
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  static std::string TmuxPath() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string candidate = dirs.substr(start, end - start) + "/tmux";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return {};
  }

  // Runs `program` in `dir` (which also holds the server's socket); the
  // pane stays once it ends, so that its exit status can be read.
  bool Start(const std::string& program, const std::string& dir, const kaldo_test::ChildProcess::Env& env) {
    cwd_ = dir;
    std::vector<std::string> args{"-f", "/dev/null", "new-session", "-d", "-s", "s", "-x", "80", "-y", "25", "-c", dir};
    for (const auto& [name, value] : env) {
      args.push_back("-e");
      args.push_back(name + "=" + value);
    }
    args.push_back(program);
    if (!Tmux(args)) return false;
    return Tmux({"set-option", "-t", "s", "remain-on-exit", "on"});
  }

  // The screen as text, or with its colours too (a focus change shows there).
  std::string Text() const { return Capture(false); }
  std::string Cells() const { return Capture(true); }
  // Row `row` (from 1) of the text, or of the cells.
  std::string Row(int row, bool cells = false) const {
    const std::string text = cells ? Cells() : Text();
    std::size_t start = 0;
    for (int r = 1; r < row && start != std::string::npos; ++r) {
      start = text.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('\n', start) - start);
  }

  // One key (a tmux key name) and, unless told not to, the screen's answer.
  bool Key(const std::string& key, bool changes = true) {
    const std::string before = Cells();
    if (!Tmux({"send-keys", "-t", "s", key})) return false;
    return !changes || WaitUntil([&] { return Cells() != before; });
  }
  // Keys (tmux key names) in one write, as a paste arrives.
  bool Burst(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "s"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Tmux(args);
  }
  // Keys one right after the other, a write each, without waiting for the
  // screen: gaps of a few milliseconds, as a held key or a fast typist.
  bool Trickle(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      if (!Tmux({"send-keys", "-t", "s", key})) return false;
    }
    return true;
  }
  // The terminal takes a new size, as a window dragged larger or smaller.
  bool Resize(int columns, int rows) {
    return Tmux({"resize-window", "-t", "s", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  // Text typed as it is, one character after the other.
  bool Type(const std::string& text) {
    for (const char c : text) {
      if (!Key(std::string(1, c))) return false;
    }
    return true;
  }

  bool WaitFor(const std::string& text) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; });
  }
  bool WaitGone(const std::string& text) {
    return WaitUntil([&] { return Text().find(text) == std::string::npos; });
  }
  // True once the terminal holds at least `bytes` typed bytes the program
  // has not read (a program busy elsewhere leaves them there).
  bool WaitUnread(int bytes) const {
    const std::string tty = Output({"display-message", "-p", "-t", "s", "#{pane_tty}"});
    const int fd = ::open(tty.substr(0, tty.find('\n')).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = WaitUntil([&] {
      int n = 0;
      return ::ioctl(fd, FIONREAD, &n) == 0 && n >= bytes;
    });
    ::close(fd);
    return held;
  }
  // The program's process id (pid_t), while the pane has it.
  std::optional<int> ProgramPid() const {
    const std::string out = Output({"display-message", "-p", "-t", "s", "#{pane_pid}"});
    if (out.empty() || out[0] < '1' || out[0] > '9') return std::nullopt;
    return std::atoi(out.c_str());
  }
  // Ends the server, and with it the terminal: its programs see a hang-up.
  bool HangUp() const { return KillServer(); }
  // True once process `pid` has ended (gone, or a zombie nobody reaps yet).
  static bool WaitEnded(int pid) {
    return WaitUntil([pid] { return Stat(pid).rfind('Z', 0) == 0 || Stat(pid).empty(); });
  }

  // The exit status once the program has ended, 128 + N for signal N.
  // tmux may see the pane's end and never reap the program (tmux 3.3a):
  // then the zombie's own status tells.
  std::optional<int> WaitExit() {
    std::optional<int> status;
    const bool dead = WaitUntil([&] {
      const std::string out = Output(
          {"display-message", "-p", "-t", "s", "#{pane_dead}:#{pane_pid}:#{pane_dead_status}:#{pane_dead_signal}"});
      int pane_dead = 0, pid = 0;
      char exited[16] = "", signal[16] = "";
      if (std::sscanf(out.c_str(), "%d:%d:%15[0-9]:%15[0-9]", &pane_dead, &pid, exited, signal) < 2 || !pane_dead) {
        return false;
      }
      if (*exited) {
        status = std::atoi(exited);
      } else if (*signal) {
        status = 128 + std::atoi(signal);
      } else if (const std::optional<int> waited = ZombieStatus(pid)) {
        status = WIFSIGNALED(*waited) ? 128 + WTERMSIG(*waited) : WEXITSTATUS(*waited);
      }
      return status.has_value();
    });
    if (!dead) return std::nullopt;
    return status;
  }

  template <typename Condition>
  static bool WaitUntil(Condition done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // Polling the screen: tmux has no event for "the pane shows this".
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  // /proc/<pid>/stat from the state on (after the command's name), or "".
  static std::string Stat(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(") ");
    return name_end == std::string::npos ? std::string{} : line.substr(name_end + 2);
  }
  // A zombie's wait status: the last field of its stat.
  static std::optional<int> ZombieStatus(int pid) {
    const std::string stat = Stat(pid);
    if (stat.rfind('Z', 0) != 0) return std::nullopt;
    return std::atoi(stat.c_str() + stat.find_last_of(' ') + 1);
  }

  std::string Capture(bool cells) const {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "s"};
    if (cells) args.push_back("-e");
    return Output(args);
  }

  // Only this test's own server, named with -L: never another session's.
  bool KillServer() const {
    std::string ignored;
    return Run({"-L", name_, "kill-server"}, ignored);
  }
  bool Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-L", name_});
    std::string ignored;
    return Run(args, ignored);
  }
  std::string Output(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-L", name_});
    std::string out;
    Run(args, out);
    return out;
  }
  // `args` name the server themselves.
  bool Run(const std::vector<std::string>& args, std::string& out) const {
    kaldo_test::ChildProcess p;
    // The server's socket lives in the test's directory and goes with it.
    const kaldo_test::ChildProcess::Env env{{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"TMUX_TMPDIR", cwd_}};
    if (!p.Start(TmuxPath(), args, cwd_, env)) {
      return false;
    }
    const auto status = p.Wait(std::chrono::seconds(30));
    out = p.Out();
    return status == 0;
  }

  static inline int count_ = 0;
  std::string name_;
  std::string cwd_;
};

}  // namespace kaldo_e2e
