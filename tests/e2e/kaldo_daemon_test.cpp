// The daemon under abuse: idle connections by the thousand, drivers started
// at once on one vector, another program on the socket, descriptors left
// open by whoever started it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

using kaldo_test::WireClient;

// Live (not zombie) processes of the kaldo program whose working directory is `dir`.
std::vector<pid_t> DriversIn(const std::string& dir) {
  char program[PATH_MAX];
  const char* resolved = ::realpath(KALDO_PATH, program);
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc || !resolved) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::string(entry->d_name);
    char exe[PATH_MAX] = {};
    char cwd[PATH_MAX] = {};
    if (::readlink((base + "/exe").c_str(), exe, sizeof exe - 1) <= 0) continue;
    if (::readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1) <= 0) continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
    if (std::string(exe) == program && std::string(cwd) == dir) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

pid_t ListenerPid(const std::string& socket) {
  WireClient probe;
  if (!probe.Connect(socket)) return -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(probe.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : -1;
}

TEST_F(KaldoTest, IdleConnectionsNeverLockAGoodClientOut) {
  // 256 descriptors for the driver; four hundred clients connect and say nothing.
  ChildProcess driver;
  ASSERT_TRUE(driver.Start("/bin/sh", {"-c", "ulimit -n 256 && exec \"$0\" 1 60", KALDO_PATH}, dir_.path(), Env()));
  ASSERT_TRUE(driver.WaitOutput("0x60", 20s)) << driver.Err();
  std::vector<WireClient> idle(400);
  for (auto& c : idle) ASSERT_TRUE(c.Connect(Socket()));
  ExpectServing();
  // The newcomers took the places of the connections idle longest.
  EXPECT_TRUE(idle.front().WaitClosed(20s));
  const auto reply = idle.back().Call(0x00, "", 20s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->al, 0xBB);
  StopDriver(driver);
}

TEST_F(KaldoTest, ClientsThatNeverReadTheirRepliesLockNobodyOut) {
  // 64 descriptors for the driver: room for 32 connections. More clients
  // than that queue version queries and never read a reply.
  constexpr std::size_t kHeld = 32;
  ChildProcess driver;
  ASSERT_TRUE(driver.Start("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" 1 60", KALDO_PATH}, dir_.path(), Env()));
  ASSERT_TRUE(driver.WaitOutput("0x60", 20s)) << driver.Err();
  std::string queries;
  for (int i = 0; i < 2000; ++i) queries += std::string(2, '\0');
  std::vector<WireClient> flooders(kHeld + 16);
  for (std::size_t i = 0; i < flooders.size(); ++i) {
    ASSERT_TRUE(flooders[i].Connect(Socket()));
    ASSERT_TRUE(flooders[i].SendRaw(queries));
    // Those the driver holds are answered, unread, before the next comes.
    pollfd p{flooders[i].fd(), POLLIN, 0};
    if (i < kHeld) {
      ASSERT_EQ(::poll(&p, 1, 20'000), 1) << "connection " << i;
    }
  }
  ExpectServing();
  // A new start reaches the running driver and takes its place.
  auto next = Serve();
  EXPECT_EQ(driver.Wait(60s), std::optional<int>(75)) << driver.Err();  // displaced: not a clean end
  StopDriver(*next);
}

TEST_F(KaldoTest, DriversStartedAtOnceLeaveExactlyOneOnTheVector) {
  constexpr int kRounds = 10;
  constexpr int kAtOnce = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (int i = 0; i < kAtOnce; ++i) {
      starts.push_back(std::make_unique<ChildProcess>());
      ASSERT_TRUE(starts.back()->Start(KALDO_PATH, {"1", "60"}, dir_.path(), Env(false)));
    }
    for (auto& p : starts) EXPECT_EQ(p->Wait(120s), std::optional<int>(0)) << p->Err();
    // Every later start stopped the earlier driver before it served.
    const std::vector<pid_t> drivers = DriversIn(dir_.path());
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(ListenerPid(Socket()), drivers.front());
    ExpectServing();
  }
  const pid_t last = ListenerPid(Socket());
  ASSERT_GT(last, 0);
  ASSERT_EQ(::kill(last, SIGTERM), 0);
  EXPECT_TRUE(kaldo_test::WaitProcessGone(last, 60s));
  EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  // The lock stays for the next driver.
  EXPECT_TRUE(dir_.Exists("kaldo-60.lock"));
}

TEST_F(KaldoTest, ABusyDriverIsAskedAfterItsExchangeAndThenStopped) {
  kaldo_test::PtyDevice device(EchoingDevice(1500ms));
  MapPorts({device.path()});
  auto first = Serve();
  WireClient running;
  ASSERT_TRUE(running.Connect(Socket()));
  ASSERT_TRUE(running.SendRequest(0xFC, ""));
  ASSERT_TRUE(device.WaitUntil([](const kaldo_test::PtyLog& log) { return log.Frames() > 0; }, 20s));
  // The version query waits behind the exchange; the exchange is answered.
  auto second = Serve();
  const auto reply = running.ReadReply(20s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text.substr(0, 5), "FC,00");
  // Stopped by a newcomer: a failure for whoever started it.
  EXPECT_EQ(first->Wait(60s), std::optional<int>(75));
  EXPECT_EQ(ListenerPid(Socket()), second->pid());
  StopDriver(*second);
}

TEST_F(KaldoTest, AnotherProgramOnTheSocketIsNeverSentSigterm) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = Socket();
  // A program of the same user that listens there and answers as kaldo does not.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::signal(SIGTERM, SIG_DFL);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char buffer[64];
      (void)!::read(c, buffer, sizeof buffer);
      (void)!::write(c, "\xBBother\0", 7);
      ::close(c);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  ChildProcess refused;
  EXPECT_NE(RunKaldo({"1", "60"}, refused), 0);
  EXPECT_NE(refused.Err(), "");
  EXPECT_EQ(refused.Out(), "");
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the other program was stopped";
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

TEST_F(KaldoTest, StartedWithStandardDescriptorsClosedTheDaemonStillHoldsItsLock) {
  for (const char* closed : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    ChildProcess start;
    ASSERT_TRUE(start.Start("/bin/sh", {"-c", std::string("exec \"$0\" 1 60 ") + closed, KALDO_PATH}, dir_.path(),
                            Env(false)));
    EXPECT_EQ(start.Wait(30s), std::optional<int>(0)) << start.Err();
    const pid_t daemon = ListenerPid(Socket());
    ASSERT_GT(daemon, 0);
    const int lock = ::open((dir_.path() + "/kaldo-60.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the running driver holds no lock";
    ::close(lock);
    ::kill(daemon, SIGTERM);
    EXPECT_TRUE(kaldo_test::WaitProcessGone(daemon, 60s));
  }
}

TEST_F(KaldoTest, TheLockIsTheOwnersAloneAndAHolderThatIsNoDriverFailsTheStart) {
  const std::string lock_path = dir_.path() + "/kaldo-60.lock";
  auto LockMode = [&] {
    struct stat st {};
    return ::stat(lock_path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  // Made private, and made private again when an older start left it open to others.
  auto driver = Serve();
  EXPECT_EQ(LockMode(), 0600u);
  StopDriver(*driver);
  ASSERT_EQ(::chmod(lock_path.c_str(), 0644), 0);
  driver = Serve();
  EXPECT_EQ(LockMode(), 0600u);
  StopDriver(*driver);

  // A shared lock is never a driver's: the start says so instead of waiting.
  const int held = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  ChildProcess refused;
  EXPECT_GT(RunKaldo({"1", "60"}, refused, 30s), 0);
  EXPECT_NE(refused.Err().find(lock_path), std::string::npos) << refused.Err();
  EXPECT_EQ(refused.Out(), "");
  EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  ::close(held);
}

TEST_F(KaldoTest, DescriptorsLeftOpenByTheStarterAreClosed) {
  // Detached: the daemon keeps no copy of the starter's pipe on descriptor 7,
  // so a reader of that pipe sees its end.
  ChildProcess detached;
  ASSERT_TRUE(detached.Start("/bin/sh", {"-c", "exec \"$0\" 1 61 7>&1", KALDO_PATH}, dir_.path(), Env(false)));
  EXPECT_EQ(detached.Wait(30s), std::optional<int>(0)) << detached.Err();
  EXPECT_TRUE(detached.WaitOutputsClosed(10s));
  const pid_t daemon = ListenerPid(Socket("61"));
  ASSERT_GT(daemon, 0);
  ::kill(daemon, SIGTERM);
  EXPECT_TRUE(kaldo_test::WaitProcessGone(daemon, 60s));

  // In the foreground the same, while it serves.
  const std::string held = dir_.path() + "/held";
  ChildProcess foreground;
  ASSERT_TRUE(foreground.Start("/bin/sh", {"-c", "exec \"$0\" 1 60 9>\"$1\"", KALDO_PATH, held}, dir_.path(), Env()));
  ASSERT_TRUE(foreground.WaitOutput("0x60", 20s)) << foreground.Err();
  const std::string fds = "/proc/" + std::to_string(foreground.pid()) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    char target[PATH_MAX] = {};
    if (::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0) {
      EXPECT_NE(std::string(target), held) << "descriptor " << entry->d_name;
    }
  }
  ::closedir(dir);
  ExpectServing();
  StopDriver(foreground);
}

TEST_F(KaldoTest, AKaldoLogThatCannotBeWrittenIsSaidOnceAtStart) {
  dir_.Write("KALDO.LOG", "");
  ASSERT_EQ(::chmod((dir_.path() + "/KALDO.LOG").c_str(), 0444), 0);  // as one made by root
  auto driver = Serve();
  ExpectServing();
  ExpectServing();
  StopDriver(*driver);
  EXPECT_EQ(driver->Err(), "KALDO.LOG не записывается: " + dir_.path() + "/KALDO.LOG\n"
                           "ФР не отвечает: eComBusy: Не могу открыть Сом-порт\n");
}

// The service's environment: no port by default, no takeover of a vector.
const ChildProcess::Env kServiceEnv = {{"KALDO_REQUIRE_DEVICE", "1"}, {"KALDO_NO_TAKEOVER", "1"}};

class ServiceStart : public KaldoTest {
 protected:
  int RunService(ChildProcess& p, const std::string& port = "1") {
    ChildProcess::Env env = Env();
    env.insert(env.end(), kServiceEnv.begin(), kServiceEnv.end());
    EXPECT_TRUE(p.Start(KALDO_PATH, {port, "60"}, dir_.path(), env));
    return p.Wait(60s).value_or(-1);
  }
};

TEST_F(ServiceStart, WithoutADeviceForItsPortFailsSayingWhereToWriteIt) {
  ASSERT_EQ(::mkdir((dir_.path() + "/etc").c_str(), 0700), 0);
  const std::string elsewhere = dir_.path() + "/etc/KALDO.INI";
  struct Case {
    const char* why;
    const char* ini;  // nullptr: none; "->" a link to a file in etc/ that is not there
    std::string named;
  };
  const Case cases[] = {
      {"no KALDO.INI", nullptr, dir_.path() + "/KALDO.INI"},
      {"another port only", "[COM2]\r\nDevice=/nonexistent/tty\r\n", dir_.path() + "/KALDO.INI"},
      {"no Device= in the section", "[COM1]\r\nIRQ=4\r\n", dir_.path() + "/KALDO.INI"},
      {"an empty Device=", "[COM1]\r\nDevice=\r\n", dir_.path() + "/KALDO.INI"},
      {"a link to a file not written yet", "->", elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ::unlink((dir_.path() + "/KALDO.INI").c_str());
    if (c.ini && std::string(c.ini) == "->") {
      ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_.path() + "/KALDO.INI").c_str()), 0);
    } else if (c.ini) {
      dir_.Write("KALDO.INI", c.ini);
    }
    ChildProcess p;
    EXPECT_EQ(RunService(p), 78) << p.Err();
    EXPECT_NE(p.Err().find("запишите в " + c.named + " раздел [COM1] со строкой Device="), std::string::npos)
        << p.Err();
    EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  }
  // Named, it serves (the command line alone keeps the default ports).
  ::unlink((dir_.path() + "/KALDO.INI").c_str());
  MapPorts({});
  ChildProcess service;
  ChildProcess::Env env = Env();
  env.insert(env.end(), kServiceEnv.begin(), kServiceEnv.end());
  ASSERT_TRUE(service.Start(KALDO_PATH, {"1", "60"}, dir_.path(), env));
  ASSERT_TRUE(service.WaitOutput("0x60", 20s)) << service.Err();
  ExpectServing();
  StopDriver(service);
}

TEST_F(ServiceStart, LeavesTheDriverOnItsVectorRunningAndNamesIt) {
  auto first = Serve();
  ChildProcess second;
  EXPECT_EQ(RunService(second), 78);
  EXPECT_NE(second.Err().find("на векторе 0x60 уже работает драйвер (процесс " + std::to_string(first->pid()) +
                              ", каталог " + dir_.path() + ")"),
            std::string::npos)
      << second.Err();
  EXPECT_EQ(ListenerPid(Socket()), first->pid());
  ExpectServing();
  StopDriver(*first);
}

TEST_F(KaldoTest, ADriverStoppedByANewcomerSaysSoAndFails) {
  auto first = Serve();
  auto second = Serve();
  EXPECT_EQ(first->Wait(60s), std::optional<int>(75));
  EXPECT_NE(first->Err().find("драйвер остановлен: вектор 0x60 занял новый драйвер (процесс " +
                              std::to_string(second->pid())),
            std::string::npos)
      << first->Err();
  // Stopped by the service manager or by hand, it ends as it always did.
  StopDriver(*second);
  EXPECT_EQ(second->Err(), "");
}

}  // namespace
}  // namespace kaldo_e2e
