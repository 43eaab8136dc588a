// The frsim program as a user runs it: its options, its link, its journal and
// state with the real register behind the line, and its clean end on a signal.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/serial_host.h"

namespace {

using namespace std::chrono_literals;
using serial_host::Bytes;
using serial_host::Framed;
using serial_host::Hex;

constexpr std::uint8_t ENQ = 0x05, ACK = 0x06, NAK = 0x15;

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

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Sends one command and collects its answer frame: ACK, STX, length, answer, check byte.
Bytes Command(serial_host::Host& host, std::initializer_list<std::uint8_t> body) {
  host.Send(Framed(body));
  Bytes got = host.Receive(3);
  if (got.size() == 3) {
    const Bytes rest = host.Receive(got[2] + 1u);
    got.insert(got.end(), rest.begin(), rest.end());
  }
  return got;
}

TEST(FrsimProgram, BadOptionsAreRefusedAndHelpIsShown) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: frsim (--link PATH | --device PATH) [OPTION]...", ""},
      {{}, 2, "", "frsim: give exactly one of --link PATH and --device PATH\nTry 'frsim --help' for the options.\n"},
      {{"--link", "x", "--speed", "9"},
       2,
       "",
       "frsim: --speed takes a whole number from 0 to 6, not '9'\nTry 'frsim --help' for the options.\n"},
      {{"--device", "/nonexistent/tty"}, 1, "", "frsim: cannot open /nonexistent/tty: No such file or directory\n"},
      {{"--device", "/dev/null"}, 1, "", "frsim: /dev/null is not a terminal device\n"},
      {{"--link", "x", "--tape", "/nonexistent"}, 1, "", "frsim: tape directory /nonexistent is not a directory\n"},
      {{"--link", "x", "--state", "/nonexistent/fr.state"},
       1,
       "",
       "frsim: state file /nonexistent/fr.state: /nonexistent is not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    Frsim frsim(c.args);
    EXPECT_EQ(frsim.Wait(), c.status);
    EXPECT_EQ(frsim.Out().substr(0, c.out.size()), c.out);
    EXPECT_EQ(frsim.Err(), c.err);
  }
}

TEST(FrsimProgram, ServesTheRegisterThroughItsLinkAndEndsCleanlyOnASignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    serial_host::ScratchDir dir;
    const std::string link = dir.File("ttyFR");
    Frsim frsim({"--link", link, "--speed", "2", "--journal", dir.File("journal"), "--state", dir.File("state")});
    ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
    serial_host::Host host;
    ASSERT_TRUE(host.Open(link, 9600));
    host.Send({ENQ});
    EXPECT_EQ(Hex(host.Receive(1)), "15");
    const Bytes answer = Command(host, {0xFC});
    ASSERT_GE(answer.size(), 6u) << Hex(answer);
    EXPECT_EQ(Hex(Bytes(answer.begin(), answer.begin() + 5)), "06 02 " + Hex(Bytes{answer[2]}) + " FC 00");
    std::uint8_t check = 0;
    for (std::size_t i = 2; i + 1 < answer.size(); ++i) check ^= answer[i];
    EXPECT_EQ(answer.back(), check) << Hex(answer);
    host.Send({ACK, ENQ});
    EXPECT_EQ(Hex(host.Receive(1)), "15");

    frsim.Signal(signal);
    EXPECT_EQ(frsim.Wait(), 0) << frsim.Err();
    EXPECT_FALSE(Exists(link));
    const std::vector<std::string> journal = serial_host::ReadLines(dir.File("journal"));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].substr(25), "FC 00");
    EXPECT_TRUE(Exists(dir.File("state")));
  }
}

TEST(FrsimProgram, ExchangeParametersMoveTheLineAndTheRegisterReportsTheLineSpeed) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  const std::vector<std::string> args = {"--link", link, "--admin-password", "4321", "--state", dir.File("state")};
  {
    Frsim frsim(args);
    ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
    std::ifstream cmdline("/proc/" + std::to_string(frsim.pid()) + "/cmdline");
    const std::string shown((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(shown.find("4321"), std::string::npos) << "the password stays visible to every user";

    serial_host::Host host;
    ASSERT_TRUE(host.Open(link, 2400));
    // 4321 = 0x10E1, sent least significant byte first; port 0, speed code 2, time-out byte 100.
    EXPECT_EQ(Hex(Command(host, {0x14, 0xE1, 0x10, 0, 0, 0, 2, 100})), "06 02 02 14 00 16");
    host.Send({ACK, ENQ});
    EXPECT_EQ(Hex(host.Receive(1)), "15");
    host.Send({ENQ});
    EXPECT_EQ(Hex(host.ReceiveUntilQuiet(400ms)), "");
    ASSERT_TRUE(host.SetBaud(9600));
    // The register's own reading of the port: speed code 2, time-out byte 100.
    EXPECT_EQ(Hex(Command(host, {0x15, 0xE1, 0x10, 0, 0, 0})), "06 02 04 15 00 02 64 77");
    frsim.Signal(SIGTERM);
    EXPECT_EQ(frsim.Wait(), 0) << frsim.Err();
  }
  // Restarted at its default speed, the register reports that speed, not the one it stored.
  Frsim frsim(args);
  ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
  serial_host::Host host;
  ASSERT_TRUE(host.Open(link, 2400));
  EXPECT_EQ(Hex(Command(host, {0x15, 0xE1, 0x10, 0, 0, 0})), "06 02 04 15 00 00 64 75");
}

TEST(FrsimProgram, RefusesAnOccupiedLinkPathAndReplacesADanglingLink) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  std::ofstream(link) << "keep me\n";
  Frsim refused({"--link", link});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(refused.Err(), "frsim: " + link + " already exists\n");
  EXPECT_EQ(serial_host::ReadLines(link), std::vector<std::string>{"keep me"});

  std::filesystem::remove(link);
  std::filesystem::create_symlink(dir.File("gone"), link);
  Frsim frsim({"--link", link});
  ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
  EXPECT_TRUE(std::filesystem::read_symlink(link).string().starts_with("/dev/pts/"));
  frsim.Signal(SIGTERM);
  EXPECT_EQ(frsim.Wait(), 0);
  EXPECT_FALSE(Exists(link));
}

TEST(FrsimProgram, VanishingMidAnswerTakesTheLinkAway) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  Frsim frsim({"--link", link, "--fault", "vanish@1"});
  ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
  serial_host::Host host;
  ASSERT_TRUE(host.Open(link, 2400));
  host.Send(Framed({0xFC}));
  EXPECT_EQ(frsim.Wait(), 0);
  EXPECT_NE(frsim.Err().find("vanished"), std::string::npos);
  EXPECT_FALSE(Exists(link));
}

TEST(FrsimProgram, DamagedStateFileIsRefusedBeforeTheLineAppears) {
  serial_host::ScratchDir dir;
  std::ofstream(dir.File("state")) << "not a register\n";
  Frsim frsim({"--link", dir.File("ttyFR"), "--state", dir.File("state")});
  EXPECT_EQ(frsim.Wait(), 1);
  EXPECT_TRUE(frsim.Err().starts_with("frsim: ")) << frsim.Err();
  EXPECT_FALSE(Exists(dir.File("ttyFR")));
}

}  // namespace
