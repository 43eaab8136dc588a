// galmin's frame on a terminal against kaldo and the register simulator:
// keys as a terminal delivers them (bursts of one write, keys a few
// milliseconds apart), the keys around a driver call, Esc in the menus,
// a locale that is not UTF-8, a terminal that changes its size.
#include <signal.h>

#include <utility>

#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

// The common commands dialog: seven buttons, then the password, of forty
// controls that take the focus.
constexpr int kPassword = 7;
constexpr int kCommonSelectable = 40;
constexpr const char* kDroppedNotice = "Клавиши, нажатые заранее, не выполнены";

std::vector<std::string> Times(const std::string& key, int n) { return std::vector<std::string>(n, key); }

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

enum class Delivery { kOneWrite, kFewMillisecondsApart };

class GalminKeysTest : public GalminScreenTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  bool Send(const std::vector<std::string>& keys) {
    return GetParam() == Delivery::kOneWrite ? screen_.Burst(keys) : screen_.Trickle(keys);
  }
  bool PasswordShows(const std::string& text) {
    return TmuxScreen::WaitUntil([&] { return screen_.Row(4).find("Пароль      " + text + " ") != std::string::npos; });
  }
};

// Every key acts once, in order, on the control that has the focus when its
// turn comes: a lost Tab would make Enter press the neighbouring button.
TEST_P(GalminKeysTest, EveryKeyActsOnceInOrder) {
  StartGalmin();
  ASSERT_TRUE(Send({"F10", "Enter", "Enter"}));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  ASSERT_TRUE(Send(Join({Times("Tab", kPassword), {"3", "0"}})));
  ASSERT_TRUE(PasswordShows("30")) << screen_.Text();
  ASSERT_TRUE(Send(Join({Times("BTab", kPassword), {"Enter"}})));
  ASSERT_TRUE(screen_.WaitFor("Команда  11")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
}

INSTANTIATE_TEST_SUITE_P(Delivered, GalminKeysTest,
                         ::testing::Values(Delivery::kOneWrite, Delivery::kFewMillisecondsApart),
                         [](const ::testing::TestParamInfo<Delivery>& p) {
                           return p.param == Delivery::kOneWrite ? "InOneWrite" : "AFewMillisecondsApart";
                         });

// Keys before the Enter that starts a call act before it, in order; every
// key the terminal delivered before the call ended, in the same write as
// that Enter or while "Ждите..." is on screen, is dropped (the status line
// says so): an impatient Enter never sends a command twice.
TEST_F(GalminScreenTest, KeysTypedBeforeACallEndedNeverActAfterIt) {
  StartGalmin();
  OpenDialog("Общие команды", "Запрос состояния", kCommonSelectable);
  // The status request; "Гудок", five controls on, is dropped.
  ASSERT_TRUE(screen_.Burst(Join({Times("Tab", kPassword), {"3", "0"}, Times("BTab", kPassword), {"Enter"},
                                  Times("Tab", 5), {"Enter"}})));
  ASSERT_TRUE(screen_.WaitFor("Команда  11")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor(kDroppedNotice)) << screen_.Text();
  EXPECT_TRUE(Journal("13").empty()) << dir_.Read("fr.journal");

  driver_->Signal(SIGSTOP);
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Ждите...")) << screen_.Text();
  ASSERT_TRUE(screen_.Burst(Join({Times("Tab", 5), {"Enter"}})));
  ASSERT_TRUE(screen_.WaitUnread(6));
  driver_->Signal(SIGCONT);
  // "Команда  11" stayed on from the first call: the call's end is "Ждите..." gone.
  ASSERT_TRUE(screen_.WaitGone("Ждите...")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
  // The focus is where the call found it: two on is "Уст. времени".
  ASSERT_TRUE(screen_.Burst({"Tab", "Tab", "Enter"}));
  EXPECT_TRUE(screen_.WaitFor("Команда  21")) << screen_.Text();
  EXPECT_TRUE(Journal("13").empty()) << dir_.Read("fr.journal");
  EXPECT_EQ(Journal("11").size(), 2u) << dir_.Read("fr.journal");
}

// A box that a call opens takes only keys typed once it is drawn: the Enter
// typed with the one that pressed the button does not close it unread.
TEST_F(GalminScreenTest, TheBoxOfAFailedCallWaitsForAKeyTypedAfterIt) {
  StopDriver(*driver_);
  driver_.reset();
  StartGalmin();
  OpenDialog("Общие команды", "Запрос состояния", kCommonSelectable);
  ASSERT_TRUE(screen_.Burst({"Enter", "Enter"}));
  ASSERT_TRUE(screen_.WaitFor(kDroppedNotice)) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Ошибка при попытке использования драйвера KALDO.EXE")) << screen_.Text();
  // Under the box, the call's end already: no "Ждите...".
  EXPECT_TRUE(screen_.WaitFor("eBad: Нет связи")) << screen_.Text();
  EXPECT_EQ(screen_.Text().find("Ждите..."), std::string::npos) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitGone("KALDO.EXE")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("eBad: Нет связи")) << screen_.Text();
}

// Esc leaves the menu bar, whether its menu was dropped down or not, and
// the keys after it act on the desktop: Down and Enter choose nothing.
TEST_F(GalminScreenTest, EscLeavesTheMenu) {
  StartGalmin();
  const std::vector<std::string> openers[] = {{"F10", "Enter"}, {"F10"}};
  for (const auto& opener : openers) {
    const std::string before = screen_.Cells();
    for (const std::string& key : opener) ASSERT_TRUE(screen_.Key(key)) << key << "\n" << screen_.Text();
    ASSERT_TRUE(screen_.Key("Escape")) << screen_.Text();
    ASSERT_TRUE(TmuxScreen::WaitUntil([&] { return screen_.Cells() == before; })) << screen_.Text();
    ASSERT_TRUE(screen_.Trickle({"Down", "Enter"}));
    Menu(0, 1);
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << opener.size() << "\n" << screen_.Text();
    CloseDialog();
  }
}

// Esc followed in the same write by another key is Esc and then that key:
// the dialog closes, nothing is sent, and the key acts on the desktop.
TEST_F(GalminScreenTest, EscAndTheNextKeyInOneWriteAreTwoKeys) {
  StartGalmin();
  const struct {
    std::vector<std::string> after;
    bool menu_bar;  // the key after Esc selects the menu bar
  } cases[] = {{{"Tab"}, false}, {{"Enter"}, false}, {{"Escape"}, false}, {{"BSpace"}, false}, {{"F10"}, true}};
  for (const auto& c : cases) {
    OpenDialog("Общие команды", "Запрос состояния", kCommonSelectable);
    ASSERT_TRUE(screen_.Burst(Join({{"Escape"}, c.after})));
    ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << c.after[0] << "\n" << screen_.Text();
    const auto selected = [&] { return screen_.Row(1, true).find("\x1b[44m") != std::string::npos; };
    if (c.menu_bar) {
      EXPECT_TRUE(TmuxScreen::WaitUntil(selected)) << screen_.Cells();
      ASSERT_TRUE(screen_.Key("Escape")) << screen_.Text();
    }
    EXPECT_FALSE(selected()) << c.after[0] << "\n" << screen_.Cells();
  }
  // The burst of the menu's keys: closed, then "Продажи" opened, nothing sent.
  OpenDialog("Общие команды", "Запрос состояния", kCommonSelectable);
  ASSERT_TRUE(screen_.Burst({"Escape", "F10", "Enter", "Down", "Enter"}));
  EXPECT_TRUE(screen_.WaitFor("Закрытие чека")) << screen_.Text();
  EXPECT_EQ(dir_.Read("fr.journal"), "");
}

// A locale whose charset is not UTF-8 changes nothing on a UTF-8
// terminal: the frames, the Cyrillic and what is typed read as they should.
TEST_F(GalminScreenTest, UnderTheCLocaleTheScreenIsUtf8) {
  StartGalmin({{"LANG", "C"}, {"LC_ALL", "C"}});
  Menu(0, 1);
  EXPECT_NE(screen_.Row(2).find("│ Общие команды"), std::string::npos) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("└──────")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  ASSERT_TRUE(screen_.Burst(Join({Times("Tab", kPassword), {"Я"}})));
  EXPECT_TRUE(TmuxScreen::WaitUntil([&] { return screen_.Row(4).find("Пароль      Я ") != std::string::npos; }))
      << screen_.Text();
}

// The desktop, the menu bar and the status line follow every size of the
// terminal; one smaller than 80x25 shows a notice instead of clipped
// dialogs, takes no keys but Alt-X, and all is as before once it is
// large enough again.
TEST_F(GalminScreenTest, TheFrameFollowsEveryResize) {
  StartGalmin();
  const auto framed = [&](int rows) {
    return TmuxScreen::WaitUntil([&] {
      return screen_.Row(rows).find("Alt-X Exit") == 1 && screen_.Row(1).find(" Команды  Сеpвис  Спpавка") == 0;
    });
  };
  const std::string notice = "Экран меньше 80x25 (сейчас 60x20).";
  for (const auto& [columns, rows] : {std::pair{100, 30}, std::pair{80, 25}}) {
    ASSERT_TRUE(screen_.Resize(columns, rows));
    EXPECT_TRUE(framed(rows)) << columns << "x" << rows << "\n" << screen_.Text();
  }
  ASSERT_TRUE(screen_.Resize(60, 20));
  ASSERT_TRUE(screen_.WaitFor(notice)) << screen_.Text();
  ASSERT_TRUE(screen_.Burst({"F10", "Enter", "Enter"}));
  ASSERT_TRUE(screen_.Resize(80, 25));
  ASSERT_TRUE(framed(25)) << screen_.Text();
  EXPECT_EQ(screen_.Text().find("Запрос состояния"), std::string::npos) << screen_.Text();

  // A dialog comes back whole, its bottom line and frame in their rows.
  ASSERT_TRUE(screen_.Burst({"F10", "Enter", "Enter"}));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  ASSERT_TRUE(screen_.Resize(60, 20));
  ASSERT_TRUE(screen_.WaitFor(notice)) << screen_.Text();
  ASSERT_TRUE(screen_.Resize(80, 25));
  ASSERT_TRUE(screen_.WaitGone(notice)) << screen_.Text();
  EXPECT_TRUE(TmuxScreen::WaitUntil([&] {
    return screen_.Row(24).find("│ Команда       Код ошибки") == 0 && screen_.Row(25).rfind("└", 0) == 0;
  })) << screen_.Text();
  CloseDialog();
}

}  // namespace
}  // namespace kaldo_e2e
