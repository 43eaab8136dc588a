// galmin on a tmux terminal against kaldo and frsim: the register on a
// pseudo-terminal at 9600 baud (administrator password 30, its tapes in the
// test's directory), a driver serving COM1 on vector 60, and galmin started
// in an 80x25 terminal, with the keys a service engineer uses.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "kaldo_fixture.h"
#include "tmux_screen.h"

namespace kaldo_e2e {

class GalminScreenTest : public KaldoTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TmuxScreen::TmuxPath().empty()) << "tmux is not installed (tools/install-deps installs it)";
    const std::string link = dir_.path() + "/ttyCOM1";
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, {"--link", link, "--speed", "2", "--admin-password", "30", "--tape", dir_.path()},
                              dir_.path()));
    ASSERT_TRUE(frsim_->WaitOutput("serving", 20s)) << frsim_->Err();
    MapPorts({link});
    dir_.Write("kaldo.cfg", "DSPEED=2\r\nLOG_ON=0\r\nPATH_D=" + dir_.path() + "/kaldo.cfg\r\n");
    driver_ = Serve();
  }
  void TearDown() override {
    if (driver_) StopDriver(*driver_);
    if (frsim_) {
      frsim_->Signal(SIGTERM);
      frsim_->Wait(30s);
    }
  }

  // `extra`: more of galmin's environment (its settings); `shell`: shell
  // commands that run galmin's command line after them, in a shell.
  void StartGalmin(const ChildProcess::Env& extra = {}, const std::string& shell = {}) {
    ChildProcess::Env env{{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"KALDO_RUNTIME_DIR", dir_.path()}};
    env.insert(env.end(), extra.begin(), extra.end());
    ASSERT_TRUE(screen_.Start(shell + GALMIN_PATH, dir_.path(), env));
    ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
    ASSERT_EQ(screen_.Row(1).find(" Команды  Сеpвис  Спpавка"), 0u) << screen_.Text();
  }

  // Opens the menu bar with F10, goes `right` menus on and `down` items down.
  void Menu(int right, int down) {
    ASSERT_TRUE(screen_.Key("F10")) << screen_.Text();
    for (int i = 0; i < right; ++i) ASSERT_TRUE(screen_.Key("Right")) << screen_.Text();
    for (int i = 0; i < down; ++i) ASSERT_TRUE(screen_.Key("Down")) << screen_.Text();
  }

  void Keys(const std::string& key, int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(screen_.Key(key)) << key << " " << i << "\n" << screen_.Text();
  }

  // What the register printed on its receipt tape so far (UTF-8).
  std::string ReceiptTape() const { return dir_.Read("receipt-tape.txt"); }

  // The screen as it is now into <GALMIN_WRITE_SCREENS>/<name>.txt, for
  // review; nothing when the variable is not set.
  void WriteScreen(const std::string& name) const {
    const char* folder = std::getenv("GALMIN_WRITE_SCREENS");
    if (folder == nullptr || *folder == '\0') return;
    std::ofstream out(std::string(folder) + "/" + name + ".txt", std::ios::binary | std::ios::trunc);
    out << screen_.Text();
    EXPECT_TRUE(out.good()) << folder << "/" << name;
  }

  std::unique_ptr<ChildProcess> frsim_;
  std::unique_ptr<ChildProcess> driver_;
  TmuxScreen screen_;
};

}  // namespace kaldo_e2e
