// tools/run-demo, the README's main command, on the programs of this build:
// on a terminal it brings galmin up against frsim and stops kaldo and frsim
// once galmin ends; through a pipe it runs a receipt and prints the tape.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kaldo_fixture.h"
#include "tmux_screen.h"

namespace kaldo_e2e {
namespace {

class RunDemoTest : public ::testing::Test {
 protected:
  std::string Demo() const { return dir_.path() + "/demo"; }
  ChildProcess::Env Env(const std::string& locale = "C.UTF-8") const {
    // SUDO_USER empty: the test's own user runs everything, even under sudo.
    return {{"KALDO_DEMO_BUILD", DEMO_BUILD_DIR}, {"KALDO_DEMO_DIR", Demo()}, {"SUDO_USER", ""},
            {"LANG", locale}, {"LC_ALL", locale}};
  }

  // run-demo in a tmux pane, up to galmin's menu bar.
  void StartOnScreen(TmuxScreen& screen, const std::string& locale) const {
    ASSERT_FALSE(TmuxScreen::TmuxPath().empty()) << "tmux is not installed (tools/install-deps installs it)";
    ASSERT_TRUE(screen.Start(RUN_DEMO_PATH, dir_.path(), Env(locale)));
    ASSERT_TRUE(screen.WaitFor("Alt-X Exit")) << screen.Text();
    ASSERT_EQ(screen.Row(1).find(" Команды  Сеpвис  Спpавка"), 0u) << screen.Text();
  }

  // Processes working in the demo directory: what run-demo started and left.
  std::vector<std::string> LeftInDemo() const {
    std::vector<std::string> left;
    std::error_code error;
    const std::filesystem::path demo = std::filesystem::canonical(Demo(), error);
    if (error) return left;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code unreadable;
      if (std::filesystem::read_symlink(entry.path() / "cwd", unreadable) == demo) left.push_back(pid);
    }
    return left;
  }

  // The demo directory after a clean stop: kept, nobody working in it, the
  // driver's socket and frsim's link removed by the programs themselves.
  void ExpectStoppedCleanly() const {
    EXPECT_TRUE(dir_.Exists("demo/KALDO.INI"));
    const std::vector<std::string> left = LeftInDemo();
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    for (const std::string& pid : left) ::kill(std::stoi(pid), SIGTERM);  // not to outlive the test
    EXPECT_FALSE(dir_.Exists("demo/kaldo-60.sock"));
    EXPECT_FALSE(dir_.Exists("demo/ttyFR"));
  }

  kaldo_test::TempDir dir_;
};

TEST_F(RunDemoTest, OnATerminalGalminShowsTheStatusAndTheEndStopsEverything) {
  TmuxScreen screen;
  ASSERT_NO_FATAL_FAILURE(StartOnScreen(screen, "C.UTF-8"));

  // The common commands dialog; the password is the eighth control after the seven buttons.
  ASSERT_TRUE(screen.Key("F10")) << screen.Text();
  ASSERT_TRUE(screen.Key("Down")) << screen.Text();
  ASSERT_TRUE(screen.Key("Enter")) << screen.Text();
  ASSERT_TRUE(screen.WaitFor("Запрос состояния")) << screen.Text();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(screen.Key("Tab")) << screen.Text();
  ASSERT_TRUE(screen.Type("99")) << screen.Text();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(screen.Key("BTab")) << screen.Text();
  ASSERT_TRUE(screen.Key("Enter")) << screen.Text();
  ASSERT_TRUE(screen.WaitFor("00 Ошибок нет")) << screen.Text();

  ASSERT_TRUE(screen.Key("Escape")) << screen.Text();
  ASSERT_TRUE(screen.WaitFor("Alt-X Exit")) << screen.Text();
  ASSERT_TRUE(screen.Key("F10")) << screen.Text();
  ASSERT_TRUE(screen.Key("M-x", false));
  EXPECT_EQ(screen.WaitExit(), std::optional<int>(0)) << screen.Text();

  // What run-demo says after galmin, compared without the spaces and line
  // ends, which move where the pane wraps a line.
  const auto squeezed = [](std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
  };
  const std::string said = squeezed(screen.Text());
  for (const std::string& line : {std::string("demo: kaldo stopped, exit status 0"),
                                  std::string("demo: frsim stopped, exit status 0"),
                                  "demo: kept in " + Demo() + ": the register's tapes (receipt-tape.txt"}) {
    EXPECT_NE(said.find(squeezed(line)), std::string::npos) << line << "\n" << screen.Text();
  }
  ExpectStoppedCleanly();
}

// Under a locale that is not UTF-8 galmin still draws its Cyrillic menu bar.
TEST_F(RunDemoTest, OnATerminalWithAnAsciiLocaleGalminRunsUnderUtf8) {
  TmuxScreen screen;
  ASSERT_NO_FATAL_FAILURE(StartOnScreen(screen, "C"));
  ASSERT_TRUE(screen.Key("M-x", false));
  EXPECT_EQ(screen.WaitExit(), std::optional<int>(0)) << screen.Text();
  ExpectStoppedCleanly();
}

// The terminal going away (its session leader, run-demo, hears SIGHUP; galmin
// only the hang-up) stops galmin, kaldo and frsim.
TEST_F(RunDemoTest, AHangUpStopsEverything) {
  TmuxScreen screen;
  ASSERT_NO_FATAL_FAILURE(StartOnScreen(screen, "C.UTF-8"));
  ASSERT_TRUE(screen.Key("F10")) << screen.Text();
  ASSERT_TRUE(screen.HangUp());
  EXPECT_TRUE(TmuxScreen::WaitUntil([&] { return LeftInDemo().empty(); }));
  ExpectStoppedCleanly();
}

TEST_F(RunDemoTest, WithoutATerminalItPrintsTheReceiptTape) {
  ChildProcess demo;
  ASSERT_TRUE(demo.Start(RUN_DEMO_PATH, {}, dir_.path(), Env()));
  ASSERT_EQ(demo.Wait(60s), std::optional<int>(0)) << demo.Out() << demo.Err();
  const std::string tape = dir_.Read("demo/receipt-tape.txt");
  for (const char* line : {"Хлеб", "Молоко", "СДАЧА                             =76.55", "ОТЧЕТ БЕЗ ГАШЕНИЯ"}) {
    EXPECT_NE(tape.find(line), std::string::npos) << line << "\n" << tape;
  }
  EXPECT_NE(demo.Out().find("== frsim's receipt tape\n" + tape), std::string::npos) << demo.Out();
  EXPECT_NE(demo.Out().find("demo: kept in " + Demo() + ": the register's tapes"), std::string::npos) << demo.Out();
  ExpectStoppedCleanly();
}

}  // namespace
}  // namespace kaldo_e2e
