// The graphics dialog: its controls, and buttons that do nothing.
#include "dialogs/graphics_dialog.h"

#include "galmin/galmin_fixture.h"
#include "shell/menu.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::graphics;

// Checks that the graphics dialog is a form without actions: pressing its buttons makes no driver
// call, raises no host event and leaves the typed text alone. The declaration is compared
// separately with its expected controls and field capacities.
class GraphicsDialogTest : public DialogTest {
 protected:
  void SetUp() override { Open(GraphicsDialog()); }
};

TEST_F(GraphicsDialogTest, ItsButtonsCallNothingAndTouchNoField) {
  Type(Password, "30");
  Type(NOper, "1");
  Type(Command, "11");
  Type(ResultStr, "x");
  // This is the shell's stored last answer, not the dialog field of the same name. A button that
  // displayed it would replace the "x" typed above.
  galmin::shell::ResultStr = "11,00";
  // Typing and opening may leave events of their own, so the list is emptied just before the
  // presses.
  host_.events.clear();
  for (const int command : {cmLoadPicture, cmPrintPicture, galmin::shell::cmQuit}) Press(command);
  EXPECT_TRUE(driver_->Requests().empty());
  EXPECT_TRUE(host_.events.empty());  // the input lines are neither read nor written
  EXPECT_EQ(Shown(Password), "30");
  EXPECT_EQ(Shown(NOper), "1");
  EXPECT_EQ(Shown(Command), "11");
  EXPECT_EQ(Shown(ResultStr), "x");
}

TEST(GraphicsDialogDeclaration, HasTheControlsOfItsTable) {
  const auto& decl = GraphicsDialog();
  EXPECT_STREQ(decl.title, "Графика");
  EXPECT_EQ(decl.bounds.bottom, 25);
  ASSERT_EQ(decl.controls.size(), 10u);
  EXPECT_EQ(decl.controls[0].command, cmLoadPicture);  // focused when it opens
  EXPECT_EQ(decl.controls[1].command, cmPrintPicture);
  const galmin::shell::Record record(decl.controls);
  const std::size_t capacities[] = {8, 2, 2, 48};
  // A different count ends the test before the loop indexes past either list.
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
}

}  // namespace
}  // namespace galmin_test
