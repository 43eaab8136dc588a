// One frsim process of a test's own, and one command sent to it by hand.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/serial_host.h"

namespace frsim_e2e {

using namespace std::chrono_literals;
using serial_host::Bytes;
using serial_host::Framed;
using serial_host::Hex;

inline constexpr std::uint8_t ENQ = 0x05, ACK = 0x06, NAK = 0x15;

// One frsim process of the test's own, with its standard output and error.
class Frsim {
 public:
  explicit Frsim(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(FRSIM_PATH)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(FRSIM_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
  }

  ~Frsim() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_, pidfd_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The first line frsim prints once it serves; empty when it ended or stayed mute.
  std::string ServingLine(std::chrono::milliseconds timeout = 10000ms) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
  }

  void Signal(int signal) { kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  // The exit status once frsim has ended; -1 when it did not within `timeout`.
  int Wait(std::chrono::milliseconds timeout = 10000ms) {
    pollfd wait{pidfd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  // All it wrote on a stream, once it has ended.
  std::string Out() { return Drain(out_); }
  std::string Err() { return Drain(err_); }

 private:
  static std::string Drain(int fd) {
    std::string text;
    char buffer[1024];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, pidfd_ = -1;
  int status_ = -1;
};

inline bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Sends one command and collects its answer frame: ACK, STX, length, answer, check byte.
inline Bytes Command(serial_host::Host& host, std::initializer_list<std::uint8_t> body) {
  host.Send(Framed(body));
  Bytes got = host.Receive(3);
  if (got.size() == 3) {
    const Bytes rest = host.Receive(got[2] + 1u);
    got.insert(got.end(), rest.begin(), rest.end());
  }
  return got;
}

}  // namespace frsim_e2e
