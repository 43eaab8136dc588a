// galmin on a tmux terminal against kaldo and frsim: the register on a
// pseudo-terminal at 9600 baud (administrator password 30, its tapes and its
// journal fr.journal in the test's directory, its clock at 10:00 on
// kRegisterDate whatever the host's date), a driver serving COM1 on
// vector 60, and galmin started in an 80x25 terminal, with the keys a
// service engineer uses: the menu, the focus moved to a control by its place
// in the dialog's order, typing, pressing a button and waiting for its
// answer on the bottom line.
#pragma once

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kaldo_fixture.h"
#include "tmux_screen.h"

namespace kaldo_e2e {

// The register's date in every screen test, as its answers write it: a
// one-digit day and month, so that a shown date cut or padded is seen.
struct CivilDate {
  int day;
  int month;
  int year;
};
inline constexpr CivilDate kRegisterDate{5, 3, 2026};

class GalminScreenTest : public KaldoTest {
 protected:
  // frsim's --clock-offset from the host's local time now to 10:00 on
  // kRegisterDate: hours from any midnight, whenever the test runs.
  static std::string ClockOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::tm target{};
    target.tm_mday = kRegisterDate.day;
    target.tm_mon = kRegisterDate.month - 1;
    target.tm_year = kRegisterDate.year - 1900;
    target.tm_hour = 10;
    return std::to_string(static_cast<long long>(timegm(&target) - timegm(&local)));
  }

  void SetUp() override {
    ASSERT_FALSE(TmuxScreen::TmuxPath().empty()) << "tmux is not installed (tools/install-deps installs it)";
    const std::string link = dir_.path() + "/ttyCOM1";
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, {"--link", link, "--speed", "2", "--admin-password", "30", "--tape", dir_.path(),
                               "--journal", dir_.path() + "/fr.journal", "--clock-offset", ClockOffset()},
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

  // `extra`: more of galmin's environment (its settings, another locale);
  // `shell`: shell commands that run galmin's command line after them;
  // `args`: galmin's arguments.
  void StartGalmin(const ChildProcess::Env& extra = {}, const std::string& shell = {}, const std::string& args = {}) {
    ChildProcess::Env env{{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"KALDO_RUNTIME_DIR", dir_.path()}};
    for (const auto& [name, value] : extra) {
      const auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
      if (same != env.end()) {
        same->second = value;
      } else {
        env.emplace_back(name, value);
      }
    }
    ASSERT_TRUE(screen_.Start(shell + GALMIN_PATH + args, dir_.path(), env));
    ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
    ASSERT_EQ(screen_.Row(1).find(" Команды  Сеpвис  Спpавка"), 0u) << screen_.Text();
  }

  // Opens the menu bar with F10, goes `right` menus on and `down` items
  // down, each Down waiting for the highlight on its item's row: a menu
  // drops down drawn with the item chosen last time first.
  void Menu(int right, int down) {
    ASSERT_TRUE(screen_.Key("F10")) << screen_.Text();
    for (int i = 0; i < right; ++i) ASSERT_TRUE(screen_.Key("Right")) << screen_.Text();
    for (int item = 1; item <= down; ++item) {
      ASSERT_TRUE(screen_.Key("Down", false));
      const auto highlighted = [&] { return screen_.Row(1 + item, true).find("\x1b[44m") != std::string::npos; };
      ASSERT_TRUE(TmuxScreen::WaitUntil(highlighted)) << item << "\n" << screen_.Text();
    }
  }

  void Keys(const std::string& key, int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(screen_.Key(key)) << key << " " << i << "\n" << screen_.Text();
  }

  // The dialog of the Commands menu's item `caption`, open once `shown` is
  // on screen; the focus is on its first control.
  void OpenDialog(const std::string& caption, const std::string& shown, int selectable) {
    static const std::string kItems[] = {"Общие команды", "Продажи",          "Фиск. отчеты и запросы",
                                         "Отчеты ЭКЛЗ",   "Отчеты и таблицы", "Дампы, регистры и кое-что с ФП",
                                         "Разное",        "Гpафика"};
    const auto item = std::find(std::begin(kItems), std::end(kItems), caption);
    ASSERT_NE(item, std::end(kItems)) << caption;
    Menu(0, static_cast<int>(item - std::begin(kItems)) + 1);
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor(shown)) << screen_.Text();
    focus_ = 0;
    selectable_ = selectable;
  }
  void CloseDialog() {
    ASSERT_TRUE(screen_.Key("Escape")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
  }

  // Moves the focus to selectable control `index` (buttons and input lines
  // in insertion order), the shorter way round.
  void Focus(int index) {
    const int ahead = ((index - focus_) % selectable_ + selectable_) % selectable_;
    const bool forwards = ahead <= selectable_ - ahead;
    for (int i = 0; i < (forwards ? ahead : selectable_ - ahead); ++i) {
      ASSERT_TRUE(screen_.Key(forwards ? "Tab" : "BTab")) << screen_.Text();
    }
    focus_ = index;
  }
  // Text typed into the empty input line `index`; Cyrillic goes as one key.
  void TypeInto(int index, const std::string& text) {
    Focus(index);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    ASSERT_TRUE(ascii ? screen_.Type(text) : screen_.Key(text)) << screen_.Text();
  }
  // Presses button `index` and waits for the answer `code` with error 00.
  void Press(int index, const std::string& code) {
    Focus(index);
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("Команда  " + code)) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
  }
  // The text of row `y` of the dialog from column `x`, `width` cells, in
  // the dialog's own coordinates, blanks around it dropped.
  std::string At(int x, int y, int width) const {
    const std::string row = screen_.Row(y + 2);
    const std::size_t from = ByteOfCell(row, x);
    std::string cells = row.substr(from, ByteOfCell(row, x + width) - from);
    cells.erase(0, cells.find_first_not_of(' '));
    cells.erase(cells.find_last_not_of(' ') + 1);
    return cells;
  }

  // The register's journal lines of command `code` (two hex digits).
  std::vector<std::string> Journal(const std::string& code) const {
    std::vector<std::string> lines;
    std::istringstream in(dir_.Read("fr.journal"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string at, sequence, logged;
      if (words >> at >> sequence >> logged && logged == code) lines.push_back(line);
    }
    return lines;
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

 private:
  // Where cell `cell` of a UTF-8 row starts (one character a cell).
  static std::size_t ByteOfCell(const std::string& row, int cell) {
    std::size_t i = 0;
    for (int n = 0; i < row.size(); ++i) {
      if ((row[i] & 0xC0) != 0x80 && n++ == cell) break;
    }
    return i;
  }

  int focus_ = 0;
  int selectable_ = 1;
};

}  // namespace kaldo_e2e
