// What one status call costs the driver's host, counted where time cannot
// show it: the system calls of the daemon, traced by strace over calls on one
// connection with a register that answers at once.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
constexpr int kCalls = 50;

class CallCostTest : public KaldoTest {
 protected:
  void SetUp() override {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed (tools/install-deps installs it)";
    KaldoTest::SetUp();
  }
};

TEST_F(CallCostTest, AStatusCallTakesAtMost40SystemCallsAndNoReadOfAnUnchangedIni) {
  MapPorts({StartFrsim("ttyFR", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  kaldo_test::WireClient client;
  ASSERT_TRUE(client.Connect(Socket()));
  // A KALDO.INI changed within a few clock ticks of its reading is read again
  // at the next call: the calls counted come once that is over.
  struct stat ini {};
  ASSERT_EQ(::stat((dir_.path() + "/KALDO.INI").c_str(), &ini), 0);
  const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(ini.st_ctim.tv_sec) +
                                                             std::chrono::nanoseconds(ini.st_ctim.tv_nsec));
  do {
    const auto reply = client.Call(0x11, "30");
    ASSERT_TRUE(reply && reply->al == 0);
  } while (std::chrono::system_clock::now() - written < 100ms);

  const std::string trace = dir_.path() + "/calls.strace";
  ChildProcess strace;
  ASSERT_TRUE(strace.Start(kStrace, {"-f", "-p", std::to_string(driver->pid()), "-o", trace}, dir_.path()));
  ASSERT_TRUE(WaitFor([&] { return strace.Err().find("attached") != std::string::npos; })) << strace.Err();
  for (int i = 0; i < kCalls; ++i) {
    const auto reply = client.Call(0x11, "30");
    ASSERT_TRUE(reply && reply->al == 0);
  }
  strace.Signal(SIGINT);
  ASSERT_TRUE(strace.Wait(30s).has_value());

  int calls = 0;
  int ini_looks = 0;
  int ini_reads = 0;
  std::istringstream lines(dir_.Read("calls.strace"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) continue;
    ++calls;
    if (line.find("\"KALDO.INI\"") == std::string::npos && line.find("/KALDO.INI\"") == std::string::npos) continue;
    (line.find("stat") != std::string::npos ? ini_looks : ini_reads) += 1;
  }
  std::printf("system calls per status call: %.1f\n", static_cast<double>(calls) / kCalls);
  EXPECT_LE(calls, 40 * kCalls);
  EXPECT_EQ(ini_reads, 0) << "an unchanged KALDO.INI was opened";
  EXPECT_EQ(ini_looks, kCalls) << "one look at KALDO.INI a call";
  StopDriver(*driver);
}

}  // namespace
}  // namespace kaldo_e2e
