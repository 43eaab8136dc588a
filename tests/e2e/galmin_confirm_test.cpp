// galmin on a terminal against kaldo and frsim: a command the register
// cannot take back (fiscalization, the factory number, the zeroings, the
// daily report with zeroing) asks first, "Нет" focused, and keys typed
// before the question was drawn never answer it.
#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

using GalminConfirmTest = GalminScreenTest;

constexpr const char* kQuestion = "Подтверждение";

TEST_F(GalminConfirmTest, AnExtraEnterNeverFiscalizesTheRegister) {
  StartGalmin();
  // The dialog opens with the focus on "Фискализация"; the second Enter came in the same write.
  ASSERT_TRUE(screen_.Burst({"F10", "Enter", "Down", "Down", "Enter", "Enter", "Enter"}));
  ASSERT_TRUE(screen_.WaitFor(kQuestion)) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Фискализация (65h)")) << screen_.Text();
  WriteScreen("confirm_box");
  // Esc, then Enter on "Нет": nothing sent, the box gone each time.
  ASSERT_TRUE(screen_.Key("Escape")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitGone(kQuestion)) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor(kQuestion)) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitGone(kQuestion)) << screen_.Text();
  EXPECT_TRUE(Journal("65").empty()) << dir_.Read("fr.journal");
  EXPECT_EQ(screen_.Text().find("Команда  65"), std::string::npos) << screen_.Text();

  // "Да" is one Tab away: the command goes.
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor(kQuestion)) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Tab")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Команда  65")) << screen_.Text();
  EXPECT_EQ(Journal("65").size(), 1u) << dir_.Read("fr.journal");
}

TEST_F(GalminConfirmTest, GeneralZeroingAsksFirstAndKeysTypedOnAreDropped) {
  StartGalmin();
  OpenDialog("Отчеты и таблицы", "Общее гашение", 32);
  // Tab and Enter typed on with the Enter that asked would have been "Да".
  ASSERT_TRUE(screen_.Burst({"Enter", "Tab", "Enter"}));
  ASSERT_TRUE(screen_.WaitFor("Общее гашение (27h)")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Клавиши, нажатые заранее, не выполнены")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Escape")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitGone(kQuestion)) << screen_.Text();
  EXPECT_TRUE(Journal("27").empty()) << dir_.Read("fr.journal");
  // The notice is for a moment only, with no key pressed.
  EXPECT_TRUE(screen_.WaitGone("Клавиши, нажатые заранее")) << screen_.Text();
  CloseDialog();
}

}  // namespace
}  // namespace kaldo_e2e
