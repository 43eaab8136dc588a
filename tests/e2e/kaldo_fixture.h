// Runs kaldo (and frsim) as programs in a temporary directory of their own:
// KALDO.INI maps COM1..COM4 to the test's pseudo-terminals or to paths that
// do not exist, the runtime directory is the temporary directory, and the
// console speaks UTF-8.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pty_device.h"
#include "support/temp_dir.h"
#include "support/wire_client.h"

namespace kaldo_e2e {

using namespace std::chrono_literals;
using kaldo_test::ChildProcess;

inline const std::string kInstalled60 = "Драйвер успешно установлен. Вектоp: 0x60\n";
inline const std::string kParamError = "Ошибка в параметрах\n";

// A device on the line that answers every command frame with the echoed code
// and error code 0 (or what `answer` computes), after `delay`.
inline std::vector<kaldo_test::PtyRule> EchoingDevice(std::chrono::milliseconds delay = 0ms) {
  using R = kaldo_test::PtyRule;
  return {R::OnByte(0x05).Answer({0x15}),
          R::OnFrame()
              .Compute([](const kaldo_test::PtyEvent& e) {
                return kaldo_test::Join({{0x06}, kaldo_test::Frame({e.command(), 0x00})});
              })
              .After(delay)};
}

class KaldoTest : public ::testing::Test {
 protected:
  void SetUp() override { MapPorts({}); }
  void TearDown() override {
    for (auto& p : frsims_) {
      p->Signal(SIGTERM);
      p->Wait(30s);
    }
  }

  // A simulator with its journal `name`.journal in the test directory, on
  // the pseudo-terminal linked as `name` there, or on `link` when given (a
  // tcp:// one); the line a driver reaches it on.
  std::string StartFrsim(const std::string& name, int speed, std::vector<std::string> extra = {},
                         const std::string& link = "") {
    const std::string line = link.empty() ? dir_.path() + "/" + name : link;
    std::vector<std::string> args{"--link", line, "--speed", std::to_string(speed), "--admin-password", "30",
                                  "--journal", dir_.path() + "/" + name + ".journal"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<ChildProcess>();
    EXPECT_TRUE(p->Start(FRSIM_PATH, args, dir_.path()));
    EXPECT_TRUE(p->WaitOutput(" at ", 20s)) << p->Err();
    // "frsim: serving WHERE at ... baud": a tcp:// line names the port it took.
    const std::string out = p->Out();
    const std::size_t at = out.find("serving ");
    const std::string where = at == std::string::npos ? "" : out.substr(at + 8, out.find(' ', at + 8) - at - 8);
    frsims_.push_back(std::move(p));
    return link.empty() ? line : where;
  }
  // The kaldo.cfg the driver writes for `speed` with the trace off.
  std::string CfgOf(int speed) const {
    return kaldo_test::To866("; Файл конфигурации драйвера kaldo.exe ") + "\r\nDSPEED=" + std::to_string(speed) +
           "\r\nLOG_ON=0\r\nPATH_D=" + dir_.path() + "/kaldo.cfg\r\n";
  }

  // Devices for COM1..COM4; an empty entry is a path that does not exist.
  void MapPorts(const std::array<std::string, 4>& devices) {
    std::string ini;
    for (int n = 1; n <= 4; ++n) {
      const std::string& given = devices[static_cast<std::size_t>(n - 1)];
      ini += "[COM" + std::to_string(n) + "]\r\nDevice=" +
             (given.empty() ? dir_.path() + "/absent-com" + std::to_string(n) : given) + "\r\n";
    }
    dir_.Write("KALDO.INI", ini);
  }

  ChildProcess::Env Env(bool foreground = true) const {
    ChildProcess::Env env{{"KALDO_RUNTIME_DIR", dir_.path()}, {"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    env.push_back({"KALDO_FOREGROUND", foreground ? "1" : "0"});
    return env;
  }

  // Runs kaldo to its end; the exit status, or -1 when it does not end.
  int RunKaldo(const std::vector<std::string>& args, ChildProcess& p, std::chrono::milliseconds deadline = 60s) {
    EXPECT_TRUE(p.Start(KALDO_PATH, args, dir_.path(), Env()));
    return p.Wait(deadline).value_or(-1);
  }

  // A foreground driver on vector 60 for COM1, serving once this returns.
  std::unique_ptr<ChildProcess> Serve(const std::string& port = "1", const std::string& vector = "60") {
    auto p = std::make_unique<ChildProcess>();
    EXPECT_TRUE(p->Start(KALDO_PATH, {port, vector}, dir_.path(), Env()));
    EXPECT_TRUE(p->WaitOutput("0x" + vector.substr(0, 2), 20s)) << p->Out() << p->Err();
    return p;
  }

  // Stops a driver with SIGTERM: it must end with status 0 and take its socket away.
  void StopDriver(ChildProcess& p) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(60s), std::optional<int>(0)) << p.Err();
    EXPECT_FALSE(dir_.Exists("kaldo-60.sock"));
  }

  std::string Socket(const std::string& vv = "60") const { return dir_.path() + "/kaldo-" + vv + ".sock"; }

  std::optional<kaldo_test::WireReply> Call(std::uint8_t code, const std::string& params) {
    return kaldo_test::CallOnce(Socket(), code, params, 60s);
  }

  // True once `done` holds; false when `timeout` passes first. For what a
  // file shows, which has no event to wait on: looked at every few ms.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // A call (parameters and text in UTF-8 here) with its result code and text.
  void ExpectCall(std::uint8_t code, const std::string& params, std::uint8_t al, const std::string& text) {
    const auto reply = Call(code, kaldo_test::To866(params));
    ASSERT_TRUE(reply.has_value()) << std::hex << int(code);
    EXPECT_EQ(reply->al, al) << std::hex << int(code) << " " << params;
    EXPECT_EQ(reply->text, kaldo_test::To866(text)) << std::hex << int(code) << " " << params;
  }

  // A call on a port that cannot be opened (result 3) and the version query,
  // both answered: the driver still serves.
  void ExpectServing() {
    const auto version = Call(0x00, "");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->al, 0xBB);
    const auto call = Call(0x11, "30");
    ASSERT_TRUE(call.has_value());
    EXPECT_TRUE(call->al == 0 || call->al == 1 || call->al == 3) << int(call->al);
  }

  kaldo_test::TempDir dir_;
  std::vector<std::unique_ptr<ChildProcess>> frsims_;
};

}  // namespace kaldo_e2e
