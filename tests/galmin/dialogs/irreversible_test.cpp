// Commands a register cannot take back ask first, in whichever dialog of
// the menu they stand: the factory number, fiscalization, technological
// zeroing, general zeroing and the daily report with zeroing. Answered
// "Нет" they send nothing and change nothing on the screen.
#include <set>

#include "dialogs/dialog_table.h"
#include "galmin/galmin_fixture.h"

namespace galmin_test {
namespace {

using galmin::shell::Button;
using galmin::shell::DialogDecl;

const std::set<int> kIrreversible = {0x60, 0x65, 0x16, 0x27, 0x41};

TEST_F(DialogTest, EveryCommandThatCannotBeUndoneAsksFirstAndNoOtherDoes) {
  StartDriver();
  std::set<int> asking;
  for (const auto& entry : galmin::dialogs::MenuDialogs()) {
    const DialogDecl& decl = entry.decl();
    for (const Button& button : decl.buttons) {
      if (button.code == galmin::shell::kNoCode) continue;
      const bool irreversible = kIrreversible.count(button.code) != 0;
      dialog_ = std::make_unique<galmin::shell::DialogCore>(decl, host_);
      host_.screen = dialog_->record();
      dialog_->Open();
      Type(0, "1");
      const auto sent = driver_->Requests().size();
      const galmin::shell::Record before = host_.screen;
      host_.answer_yes = false;
      host_.asked.clear();
      Press(button.command);
      EXPECT_EQ(host_.asked.size(), irreversible ? 1u : 0u) << decl.title << " " << button.code;
      if (!irreversible) continue;
      asking.insert(button.code);
      // The question names the command by its code.
      char code[8];
      std::snprintf(code, sizeof code, "(%02Xh)", unsigned(button.code));
      EXPECT_NE(host_.asked[0].find(code), std::string::npos) << host_.asked[0];
      EXPECT_EQ(driver_->Requests().size(), sent) << decl.title << " " << button.code;
      for (int f = 0; f < static_cast<int>(before.size()); ++f) EXPECT_EQ(Shown(f), before[f]) << button.code;

      host_.answer_yes = true;
      Press(button.command);
      ASSERT_EQ(driver_->Requests().size(), sent + 1) << decl.title << " " << button.code;
      EXPECT_EQ(LastRequest().code, button.code);
    }
  }
  EXPECT_EQ(asking, kIrreversible);
}

}  // namespace
}  // namespace galmin_test
