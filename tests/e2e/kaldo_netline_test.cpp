// kaldo with the register behind a serial device server: ser2net (RFC 2217
// and its raw accepter) in front of frsim's pseudo-terminal, and frsim's own
// tcp:// line, all on loopback; and servers that never stop sending.
#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>

#include "kaldo_fixture.h"
#include "support/flood_server.h"
#include "support/ser2net.h"

namespace kaldo_e2e {
namespace {

using kaldo_test::Ser2net;

class NetlineTest : public KaldoTest {
 protected:
  void SetUp() override {
    if (Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed (tools/install-deps installs it)";
    KaldoTest::SetUp();
  }

  // frsim on a pseudo-terminal at `speed`, ser2net in front of it with
  // `accepter`, and COM1 on ser2net.
  void StartBehindSer2net(int speed, Ser2net::Accepter accepter, std::vector<std::string> frsim_extra = {}) {
    const std::string line = StartFrsim("ttyFR", speed, std::move(frsim_extra));
    ASSERT_TRUE(ser2net_.Start(dir_.path(), {accepter, line, "9600n81", false})) << ser2net_.Err();
    MapPorts({ser2net_.Url()});
    dir_.Write("kaldo.cfg", CfgOf(speed));
  }

  // The journal's commands: the code of each executed command, in order.
  std::vector<std::string> Executed() const {
    std::vector<std::string> codes;
    std::istringstream journal(dir_.Read("ttyFR.journal"));
    std::string time, seq, code;
    for (std::string line; std::getline(journal, line);) {
      std::istringstream fields(line);
      fields >> time >> seq >> code;
      codes.push_back(code);
    }
    return codes;
  }
  std::string Log() const { return dir_.Read("KALDO.LOG"); }

  Ser2net ser2net_;
};

TEST_F(NetlineTest, ThroughRfc2217TheExchangeTracesAsOnALocalPort) {
  StartBehindSer2net(2, Ser2net::Accepter::kRfc2217);
  const std::string local = dir_.path() + "/ttyFR";
  dir_.Write("kaldo.cfg", "DSPEED=2\r\nLOG_ON=1\r\nPATH_D=" + dir_.path() + "/kaldo.cfg\r\n");
  auto driver = Serve();
  const auto status = Call(0x11, "30");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->al, 0);
  EXPECT_EQ(status->text.substr(0, 9), "11,00,30,") << status->text;
  ::unlink((dir_.path() + "/downlev.log").c_str());
  ExpectCall(0xFC, "", 0, "FC,00,0,2,1,0,99,0,СИМУЛЯТОР ФР");
  const std::string remote_trace = dir_.Read("downlev.log");
  // The same call on the register's own line: a new KALDO.INI takes effect at once.
  ser2net_.Stop();
  MapPorts({local});
  ::unlink((dir_.path() + "/downlev.log").c_str());
  ExpectCall(0xFC, "", 0, "FC,00,0,2,1,0,99,0,СИМУЛЯТОР ФР");
  EXPECT_FALSE(remote_trace.empty());
  EXPECT_EQ(remote_trace, dir_.Read("downlev.log"));
  StopDriver(*driver);
}

TEST_F(NetlineTest, AReceiptWhoseFramesCarry0xFFGoesThroughWhole) {
  // Password 255, quantity 65.535, price 2.55, cash 655.35: 0xFF in every frame.
  StartBehindSer2net(2, Ser2net::Accepter::kRfc2217, {"--admin-password", "255", "--tape", "."});
  auto driver = Serve();
  ExpectCall(0x80, "255,65535,255,1,0,0,0,0,Товар", 0, "80,00,30");
  ExpectCall(0x85, "255,65535,0,0,0,0,0,0,0,0,Итог", 0, "85,00,30,48824");
  EXPECT_EQ(Executed(), (std::vector<std::string>{"80", "85"}));
  const std::string tape = dir_.Read("receipt-tape.txt");
  EXPECT_NE(tape.find("167.11"), std::string::npos) << tape;
  EXPECT_NE(tape.find("488.24"), std::string::npos) << tape;
  StopDriver(*driver);
}

TEST_F(NetlineTest, A0x14SwitchTo115200AndBackIsFollowedThroughTheServersLine) {
  StartBehindSer2net(2, Ser2net::Accepter::kRfc2217);
  auto driver = Serve();
  ExpectCall(0x14, "30,0,6,100", 0, "14,00");
  EXPECT_EQ(dir_.Read("kaldo.cfg"), CfgOf(6));
  ExpectCall(0x15, "30,0", 0, "15,00,6,100");  // at 115200 now, as the register
  ExpectCall(0x14, "30,0,2,100", 0, "14,00");
  ExpectCall(0x15, "30,0", 0, "15,00,2,100");
  EXPECT_EQ(dir_.Read("kaldo.cfg"), CfgOf(2));
  StopDriver(*driver);
}

TEST_F(NetlineTest, AServerKilledMidExchangeFailsThatCallOnlyAndNothingRunsTwice) {
  // The register holds the sale's answer back long enough to pull the server away.
  StartBehindSer2net(2, Ser2net::Accepter::kRfc2217, {"--fault", "delay@1", "--delay-ms", "2000"});
  dir_.Write("KALDO.LOG", "");
  auto driver = Serve();
  auto sale = std::async(std::launch::async, [this] { return Call(0x80, kaldo_test::To866("30,1000,100,1,0,0,0,0,Т")); });
  ASSERT_TRUE(WaitFor([this] { return Executed().size() == 1; }));
  ser2net_.Kill();
  const auto failed = sale.get();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->al, 1);
  EXPECT_EQ(failed->text, "");
  EXPECT_NE(Log().find("lost: the server closed the connection"), std::string::npos) << Log();
  ASSERT_TRUE(ser2net_.Restart()) << ser2net_.Err();
  // The register still holds the sale's answer: the next exchange collects
  // it (result 1, as on a local line), the one after is the register's own.
  ExpectCall(0x11, "30", 1, "");
  const auto status = Call(0x11, "30");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->al, 0);
  EXPECT_EQ(status->text.substr(0, 9), "11,00,30,") << status->text;
  EXPECT_EQ(Executed(), (std::vector<std::string>{"80", "11"}));
  StopDriver(*driver);
}

TEST_F(NetlineTest, RawTcpServesAtTheServersSpeedAndRefusesToMoveTheRegister) {
  struct Case {
    const char* what;
    bool frsim_line;  // frsim's own tcp:// line, else ser2net's raw accepter
  };
  for (const Case c : {Case{"frsim's tcp line", true}, Case{"ser2net's raw accepter", false}}) {
    SCOPED_TRACE(c.what);
    if (c.frsim_line) {
      MapPorts({StartFrsim("ttyFR", 2, {}, "tcp://127.0.0.1:0")});
      dir_.Write("kaldo.cfg", CfgOf(2));
    } else {
      StartBehindSer2net(2, Ser2net::Accepter::kRaw);
    }
    dir_.Write("KALDO.LOG", "");
    auto driver = Serve();
    const auto status = Call(0x11, "30");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->al, 0);
    ExpectCall(0x14, "30,0,6,100", 4, "");  // the register would leave the server's speed
    EXPECT_NE(Log().find("ERROR ExecCommand: the line of COM1 runs at its server's speed only: command 0x14 to speed "
                         "code 6 refused"),
              std::string::npos)
        << Log();
    ExpectCall(0x14, "30,0,2,150", 0, "14,00");  // its own speed: a new time-out only
    ExpectCall(0x15, "30,0", 0, "15,00,2,150");
    EXPECT_EQ(Executed(), (std::vector<std::string>{"11", "14", "15"}));
    StopDriver(*driver);
    ser2net_.Stop();
    TearDown();
    frsims_.clear();
    ::unlink((dir_.path() + "/ttyFR.journal").c_str());
  }
}

TEST_F(NetlineTest, SearchProbesARawLineAtItsOneSpeed) {
  MapPorts({StartFrsim("ttyFR", 3, {}, "tcp://127.0.0.1:0")});
  dir_.Write("kaldo.cfg", CfgOf(3));
  ChildProcess p;
  EXPECT_EQ(RunKaldo({"search"}, p), 0);
  EXPECT_EQ(p.Out(), "Поиск устройства: \nОбнаружено устройство: порт COM 1, скорость 3\nПоиск закончен.\n");
  EXPECT_EQ(Executed(), (std::vector<std::string>{"FC"}));
}

// The peak of a process's resident memory, in kB.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A server that sends without end, whatever it is sent, holds neither a call
// nor a stop longer than a silent register does, and the driver stays small.
TEST_F(KaldoTest, AServerThatNeverStopsSendingHoldsNoCallNorStop) {
  std::vector<std::uint8_t> negotiation;  // options offered and withdrawn, which are answered
  for (std::uint8_t option = 100; option < 200; ++option) {
    negotiation.insert(negotiation.end(), {0xFF, 0xFB, option, 0xFF, 0xFC, option});
  }
  struct Case {
    const char* what;
    const char* scheme;
    kaldo_test::FloodServer::Options flood;
  };
  const Case cases[] = {
      {"Telnet negotiation, never reading", "rfc2217", {negotiation, false}},
      {"data over raw TCP", "tcp", {{0x33}, true}},
  };
  constexpr auto kBound = 10s;  // a silent register's whole call is about 5 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kaldo_test::FloodServer server(c.flood);
    ASSERT_GT(server.port(), 0);
    MapPorts({std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port())});
    dir_.Write("kaldo.cfg", CfgOf(6));
    dir_.Write("KALDO.LOG", "");
    auto driver = Serve();
    auto start = std::chrono::steady_clock::now();
    const auto failed = Call(0x11, "30");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->al, 0);
    EXPECT_LT(PeakKb(driver->pid()), 64 * 1024) << "kB at the peak";
    // A stop while the next call is on the line.
    auto next = std::async(std::launch::async, [this] { return Call(0x11, "30"); });
    ASSERT_TRUE(WaitFor([this] {
      const std::string log = dir_.Read("KALDO.LOG");
      std::size_t opens = 0;
      for (std::size_t at = 0; (at = log.find("OpenCOM.0", at)) != std::string::npos; ++at) ++opens;
      return opens == 2;
    }));
    start = std::chrono::steady_clock::now();
    driver->Signal(SIGTERM);
    EXPECT_EQ(driver->Wait(60s), std::optional<int>(0)) << driver->Err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    next.get();
  }
}

}  // namespace
}  // namespace kaldo_e2e
