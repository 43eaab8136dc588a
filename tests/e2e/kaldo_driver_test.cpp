// kaldo as a program: its command line, kaldo.cfg, the test mode, and the
// daemon's life on the socket, against scripted pseudo-terminal devices.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

using kaldo_test::Bytes;
using kaldo_test::PtyDevice;
using kaldo_test::WireClient;

// The result is a termios code such as B19200, not a number of bauds, so it is compared with the B
// constants only.
speed_t LineSpeed(const PtyDevice& device) {
  const termios settings = device.LineSettings();
  return ::cfgetospeed(&settings);
}

// Uses lstat, so a symbolic link is described itself and not its target. A path that cannot be
// examined gives 0, which S_ISSOCK and the permission checks below both reject, so a missing file
// fails a test instead of slipping through.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(KaldoTest, WithoutArgumentsTheTitleScreenAndNoCfg) {
  ChildProcess p;
  EXPECT_EQ(RunKaldo({}, p), 0);
  const std::string out = p.Out();
  EXPECT_NE(out.find("             ╔" + std::string() ), std::string::npos) << out;
  EXPECT_NE(out.find("Драйвер ФР, версия 2.5"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequences when not a terminal";
  // Unlike a run with wrong arguments, a run with none leaves no cfg behind.
  EXPECT_FALSE(dir_.Exists("kaldo.cfg"));
}

TEST_F(KaldoTest, WrongArgumentsGiveTheErrorLineAfterTheCfgIsMade) {
  // The port is sound where one is given. The vector must be two hex digits: one digit, a G, three
  // digits and an empty string all fail, as does a third argument. Mode names are case-sensitive,
  // and "search" takes nothing after it.
  const std::vector<std::vector<std::string>> cases = {
      {"1", "6"}, {"1", "6G"}, {"1", "600"}, {"1", ""}, {"1", "60", "x"}, {"Search"}, {"search", "1"}, {"TEST"}, {"1"},
  };
  // The cfg is removed before each run, so finding it afterwards proves that this very run made
  // it. A parameter error is reported on standard output and still ends with status 0.
  for (const auto& args : cases) {
    ::unlink((dir_.path() + "/kaldo.cfg").c_str());
    ChildProcess p;
    EXPECT_EQ(RunKaldo(args, p), 0);
    EXPECT_EQ(p.Out(), kParamError) << args.size();
    EXPECT_TRUE(dir_.Exists("kaldo.cfg"));
    EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  }
}

TEST_F(KaldoTest, ACfgThatCanBeNeitherReadNorCreatedStopsEveryMode) {
  // A directory under the cfg's name can neither be read as a file nor be created as one, and this
  // holds for root too, which permission bits would not stop.
  ASSERT_EQ(::mkdir((dir_.path() + "/kaldo.cfg").c_str(), 0700), 0);
  // The last case has a bad vector as well. Its empty standard output shows that the cfg is dealt
  // with before the arguments are judged, since otherwise the parameter error would appear there.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"1", "60"}, {"test"}, {"search"}, {"1", "6"}}) {
    ChildProcess p;
    EXPECT_NE(RunKaldo(args, p), 0);
    EXPECT_NE(p.Err().find("kaldo.cfg"), std::string::npos) << p.Err();
    EXPECT_EQ(p.Out(), "");
    EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  }
}

TEST_F(KaldoTest, TestModeSendsTheStatusCommandToCom1At19200) {
  PtyDevice device(EchoingDevice());
  MapPorts({device.path()});
  // Code 6 would mean 115200 in a serving driver. The line must still end up at 19200, so test
  // mode does not take its speed from the cfg.
  dir_.Write("kaldo.cfg", "DSPEED=6\r\n");
  ChildProcess p;
  EXPECT_EQ(RunKaldo({"test"}, p), 0);
  EXPECT_EQ(p.Out(), "");
  const kaldo_test::PtyLog log = device.Log();
  ASSERT_EQ(log.Frames(), 1);
  for (const auto& e : log.events) {
    if (e.kind == kaldo_test::PtyEvent::Kind::kFrame) {
      // The last byte equals the XOR of those after 0x02: 0x05 ^ 0x11 = 0x14, with the zeros
      // changing nothing.
      EXPECT_EQ(e.bytes, (Bytes{0x02, 0x05, 0x11, 0x00, 0x00, 0x00, 0x00, 0x14})) << kaldo_test::Hex(e.bytes);
    }
  }
  EXPECT_EQ(LineSpeed(device), B19200);
}

// A working directory that others may write to: links planted there for the
// log and the trace lead nowhere.
TEST_F(KaldoTest, LinksPlantedInASharedWorkingDirectoryAreNotFollowed) {
  PtyDevice device(EchoingDevice());
  MapPorts({device.path()});
  kaldo_test::TempDir elsewhere;
  elsewhere.Write("victim-log", "theirs\n");
  elsewhere.Write("victim-trace", "theirs\n");
  // Read-only, so that the mode check at the end also catches a driver that changes permissions
  // through the link.
  ASSERT_EQ(::chmod((elsewhere.path() + "/victim-trace").c_str(), 0444), 0);
  ASSERT_EQ(::symlink((elsewhere.path() + "/victim-log").c_str(), (dir_.path() + "/KALDO.LOG").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere.path() + "/victim-trace").c_str(), (dir_.path() + "/downlev.log").c_str()), 0);
  // The trace has to be on, or downlev.log would not be written and its link would prove nothing.
  dir_.Write("kaldo.cfg", "LOG_ON=1\r\n");
  // World-writable with the sticky bit, like /tmp. The run must still succeed and send its frame,
  // so an unusable log does not cost the exchange.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  ChildProcess p;
  EXPECT_EQ(RunKaldo({"test"}, p), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_EQ(device.Log().Frames(), 1);
  EXPECT_EQ(elsewhere.Read("victim-log"), "theirs\n");
  EXPECT_EQ(elsewhere.Read("victim-trace"), "theirs\n");
  EXPECT_EQ(Mode(elsewhere.path() + "/victim-trace") & 07777, 0444u);
}

TEST_F(KaldoTest, TheCfgSpeedIsTheSpeedOfTheNextExchange) {
  struct Case {
    const char* cfg;
    speed_t speed;
  };
  // Leading blanks are accepted, but a blank before the equals sign, a lower-case key, a trailing
  // blank or the value 9 all come out at 2400. Values wrap at 256, so 257 acts as 1 and gives
  // 4800; $ introduces hex. The last line with a value wins: 4 then 5 gives 57600, while an empty
  // value leaves the earlier 2 in force. A line starting with a semicolon does not count.
  const Case cases[] = {
      {"   DSPEED=3\r\n", B19200},
      {"DSPEED = 3\r\ndspeed=3\r\n", B2400},
      {"DSPEED=3 \r\n", B2400},
      {"DSPEED=9\r\n", B2400},
      {"DSPEED=257\r\n", B4800},
      {"DSPEED=$6\n", B115200},
      {"DSPEED=4\nDSPEED=5\n", B57600},
      {"DSPEED=2\nDSPEED=\n", B9600},
      {"; DSPEED=6\r\nDSPEED=4\r\n", B38400},
  };
  PtyDevice device(EchoingDevice());
  MapPorts({device.path()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    dir_.Write("kaldo.cfg", c.cfg);
    auto driver = Serve();
    const auto reply = Call(0xFC, "");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->al, 0);
    // Read only after the reply, when the driver has certainly set the line for this exchange.
    EXPECT_EQ(LineSpeed(device), c.speed);
    StopDriver(*driver);
  }
}

// These two codes are not treated like 9, which falls to 2400: the driver starts and serves, but
// answers with result 4 and no text.
TEST_F(KaldoTest, SpeedCodesSevenAndEightFailEveryCallAndLeaveThePort) {
  PtyDevice device(EchoingDevice());
  MapPorts({device.path()});
  for (const char* cfg : {"DSPEED=7\r\n", "DSPEED=8\r\n"}) {
    dir_.Write("kaldo.cfg", cfg);
    auto driver = Serve();
    const auto reply = Call(0x11, "30");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->al, 4);
    EXPECT_EQ(reply->text, "");
    StopDriver(*driver);
  }
  // One device serves both rounds, so this covers the two drivers together: not a byte reached the
  // port.
  EXPECT_TRUE(device.Log().received.empty());
}

TEST_F(KaldoTest, TheSocketAndItsDirectoryArePrivate) {
  auto driver = Serve();
  EXPECT_TRUE(S_ISSOCK(Mode(Socket())));
  EXPECT_EQ(Mode(Socket()) & 07777, 0660u);
  ExpectServing();
  StopDriver(*driver);

  // The default directory below XDG_RUNTIME_DIR is made 0700.
  ChildProcess p;
  ChildProcess::Env env = Env();
  // Relies on Env() putting KALDO_RUNTIME_DIR first. Emptied, it makes the driver fall back to
  // XDG_RUNTIME_DIR.
  env[0] = {"KALDO_RUNTIME_DIR", ""};
  env.push_back({"XDG_RUNTIME_DIR", dir_.path()});
  ASSERT_TRUE(p.Start(KALDO_PATH, {"1", "61"}, dir_.path(), env));
  ASSERT_TRUE(p.WaitOutput("0x61", 20s)) << p.Err();
  EXPECT_EQ(Mode(dir_.path() + "/kaldo") & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(Mode(dir_.path() + "/kaldo/kaldo-61.sock")));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(60s), std::optional<int>(0));

  // A default directory that group or others may write to is refused.
  ASSERT_EQ(::chmod((dir_.path() + "/kaldo").c_str(), 0770), 0);
  ChildProcess shared;
  ASSERT_TRUE(shared.Start(KALDO_PATH, {"1", "61"}, dir_.path(), env));
  // Wait gives no value when the process is still running at the deadline; value_or(0) turns that
  // into 0, so a driver that wrongly keeps serving fails here too.
  EXPECT_NE(shared.Wait(30s).value_or(0), 0);
  EXPECT_NE(shared.Err().find("writable by group or others"), std::string::npos) << shared.Err();
  EXPECT_EQ(shared.Out(), "");

  // A runtime directory that is not a directory installs nothing.
  dir_.Write("not-a-dir", "");
  ChildProcess refused;
  env[0] = {"KALDO_RUNTIME_DIR", dir_.path() + "/not-a-dir"};
  ASSERT_TRUE(refused.Start(KALDO_PATH, {"1", "60"}, dir_.path(), env));
  EXPECT_NE(refused.Wait(30s).value_or(0), 0);
  EXPECT_NE(refused.Err().find("not-a-dir"), std::string::npos) << refused.Err();
  EXPECT_EQ(refused.Out(), "");
}

TEST_F(KaldoTest, BadClientsAreSurvivedAndEachIsFollowedByAGoodCall) {
  auto driver = Serve();
  const auto version = Call(0x00, "whatever");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->al, 0xBB);
  EXPECT_EQ(version->text, kaldo_test::To866("Драйвер Сорель версия 2.3")) << kaldo_test::Hex(version->text);
  ExpectServing();
  {
    WireClient half;
    ASSERT_TRUE(half.Connect(Socket()));
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // piece, "\x1130" would be a single escape.
    ASSERT_TRUE(half.SendRaw("\x11" "30,"));
    ExpectServing();  // while the half request stays open
  }
  ExpectServing();
  {
    WireClient flood;
    ASSERT_TRUE(flood.Connect(Socket()));
    (void)flood.SendRaw("\x11" + std::string(70 * 1024, 'x'));
    // The driver has to hang up by itself. It may do so while the client is still sending, which
    // is why the result of the send is ignored.
    EXPECT_TRUE(flood.WaitClosed(20s));
  }
  ExpectServing();
  // Even rounds hang up without a request, odd ones after sending a whole one, so the driver also
  // meets a client that is gone when the answer is ready.
  for (int i = 0; i < 100; ++i) {
    WireClient early;
    ASSERT_TRUE(early.Connect(Socket()));
    if (i % 2) {
      ASSERT_TRUE(early.SendRequest(0x11, "30"));  // gone before its answer
    }
  }
  ExpectServing();
  // More connections than the usual limit of 1024 open descriptors, so a driver that leaked one
  // per connection would stop answering before the end.
  for (int i = 0; i < 2000; ++i) {
    const auto reply = Call(0x00, "");
    ASSERT_TRUE(reply.has_value()) << "connection " << i;
  }
  ExpectServing();
  // All the requests are sent before the first reply is read, so the calls are pending together
  // and each client must still get its own answer.
  std::vector<WireClient> many(50);
  for (auto& c : many) {
    ASSERT_TRUE(c.Connect(Socket()));
    ASSERT_TRUE(c.SendRequest(0x11, "30"));
  }
  for (auto& c : many) {
    const auto reply = c.ReadReply(60s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->al, 3);  // COM1 does not exist here
    EXPECT_EQ(reply->text, "");
  }
  ExpectServing();
  StopDriver(*driver);
}

TEST_F(KaldoTest, StopSignalsLetTheExchangeInProgressFinishAndOthersAreIgnored) {
  // The delay keeps each exchange open long enough for signals to arrive in the middle of it.
  PtyDevice device(EchoingDevice(400ms));
  MapPorts({device.path()});
  // Sent during an exchange, none of these may cut it short or end the driver.
  const int ignored[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    auto driver = Serve();
    // The device's log grows over all rounds, so a new frame is recognised by comparing with the
    // count before the request. Once it shows, the command is on the line and its answer is still
    // held back.
    const int frames_before = device.Log().Frames();
    WireClient running;
    ASSERT_TRUE(running.Connect(Socket()));
    ASSERT_TRUE(running.SendRequest(0xFC, ""));
    ASSERT_TRUE(device.WaitUntil([&](const kaldo_test::PtyLog& log) { return log.Frames() > frames_before; }, 20s));
    for (int stray : ignored) driver->Signal(stray);
    const auto reply = running.ReadReply(20s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->al, 0);
    EXPECT_EQ(reply->text.substr(0, 5), "FC,00");
    ASSERT_TRUE(driver->Running());
    ExpectServing();

    // Counted afresh because the 0x11 call inside ExpectServing has put a frame of its own on the
    // line.
    const int frames_now = device.Log().Frames();
    ASSERT_TRUE(running.SendRequest(0xFC, ""));
    ASSERT_TRUE(device.WaitUntil([&](const kaldo_test::PtyLog& log) { return log.Frames() > frames_now; }, 20s));
    driver->Signal(sig);
    // The reply must still arrive although the stop came first; only then may the driver exit with
    // status 0 and remove its socket.
    const auto last = running.ReadReply(20s);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->text.substr(0, 5), "FC,00");
    EXPECT_EQ(driver->Wait(60s), std::optional<int>(0));
    EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  }
}

TEST_F(KaldoTest, TheTraceSwitchOfTheCfg) {
  PtyDevice device(EchoingDevice());
  MapPorts({device.path()});
  // The value is taken modulo 256 and anything but zero switches the trace on: 2 does, 256 becomes
  // 0 and does not. Text that is no number leaves it off, and the last line wins.
  const std::pair<const char*, bool> cases[] = {
      {"LOG_ON=2\r\n", true}, {"LOG_ON=256\r\n", false}, {"LOG_ON=x\r\n", false}, {"LOG_ON=1\r\nLOG_ON=0\r\n", false}};
  for (const auto& [cfg, traced] : cases) {
    SCOPED_TRACE(cfg);
    ::unlink((dir_.path() + "/downlev.log").c_str());
    dir_.Write("kaldo.cfg", cfg);
    auto driver = Serve();
    const auto reply = Call(0xFC, "");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->al, 0);
    EXPECT_EQ(dir_.Exists("downlev.log"), traced);
    StopDriver(*driver);
  }
}

TEST_F(KaldoTest, AStaleSocketIsReplacedAndALiveDriverStoppedFirst) {
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, Socket().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // bound, never listening: what a killed driver leaves
  }
  auto first = Serve();
  ExpectServing();
  // Serve returns once the second driver announces itself, so the first must have given up the
  // shared socket path by then. Its status 75 tells a takeover from an ordinary stop, which gives
  // 0.
  auto second = Serve();
  EXPECT_EQ(first->Wait(60s), std::optional<int>(75));  // stopped by the second, which it says
  ExpectServing();
  StopDriver(*second);

  // Something else in the socket's place is left alone and nothing is installed.
  dir_.Write("kaldo-60.sock", "not a socket");
  ChildProcess refused;
  EXPECT_NE(RunKaldo({"1", "60"}, refused), 0);
  EXPECT_EQ(dir_.Read("kaldo-60.sock"), "not a socket");
}

TEST_F(KaldoTest, DetachedItAnswersThroughItsParentAndLeavesTheTerminal) {
  ChildProcess parent;
  ASSERT_TRUE(parent.Start(KALDO_PATH, {"1", "60"}, dir_.path(), Env(false)));
  EXPECT_EQ(parent.Wait(30s), std::optional<int>(0));
  EXPECT_EQ(parent.Out(), kInstalled60);
  // The daemon holds no copy of the outputs it was started with.
  EXPECT_TRUE(parent.WaitOutputsClosed(10s));
  ExpectServing();

  WireClient probe;
  ASSERT_TRUE(probe.Connect(Socket()));
  // The test holds no handle on the daemon, so its pid comes from the socket. On Linux these are
  // the credentials of the process that called listen, hence the check that it is not the parent.
  ucred peer{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(::getsockopt(probe.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
  probe.Close();
  EXPECT_NE(peer.pid, parent.pid());
  ASSERT_EQ(::kill(peer.pid, SIGTERM), 0);
  // The daemon is not a direct child of the test, so it is watched by pid and not through
  // ChildProcess.
  EXPECT_TRUE(kaldo_test::WaitProcessGone(peer.pid, 60s));
  EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));

  // A failure to bind reaches the terminal through the parent.
  ChildProcess failing;
  ChildProcess::Env env = Env(false);
  // A name of 120 characters makes the socket path longer than the 108 bytes of sun_path on Linux.
  // The directory itself is valid and is created with mode 0700, so the length is the only
  // obstacle.
  env[0] = {"KALDO_RUNTIME_DIR", dir_.path() + "/" + std::string(120, 'd')};
  ASSERT_EQ(::mkdir(env[0].second.c_str(), 0700), 0);
  ASSERT_TRUE(failing.Start(KALDO_PATH, {"1", "60"}, dir_.path(), env));
  EXPECT_NE(failing.Wait(30s).value_or(0), 0);
  EXPECT_NE(failing.Err(), "");
  EXPECT_EQ(failing.Out(), "");
}

}  // namespace
}  // namespace kaldo_e2e
