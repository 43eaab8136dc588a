// galmin's input lines on a terminal against kaldo and frsim: a value typed
// over one the register filled in replaces it, Alt-X reaches the dialog
// whatever line has the focus, and texts set into lines show from their
// first character.
#include <string>
#include <vector>

#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

// The common commands dialog: seven buttons, then 33 input lines.
constexpr int kStateSelectable = 40;
constexpr int kStatusButton = 0, kSetDateButton = 1, kPassword = 7, kFactoryNumber = 9, kDay = 13;
// The control tape reports dialog: twelve input lines, eight buttons, the bottom line.
constexpr int kEJSelectable = 22;
constexpr int kReportType = 1, kDepartmentsOverShifts = 12;

class GalminFieldsTest : public GalminScreenTest {
 protected:
  using GalminScreenTest::Press;
  // Presses button `index`, whatever its answer.
  void Press(int index) {
    Focus(index);
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  }
};

TEST_F(GalminFieldsTest, ADayTypedOverTheRegistersOneIsTheDaySent) {
  StartGalmin();
  OpenDialog("Общие команды", "Запрос состояния", kStateSelectable);
  TypeInto(kPassword, "30");
  Press(kStatusButton, "11");
  ASSERT_EQ(At(7, 8, 4), std::to_string(kRegisterDate.day)) << screen_.Text();

  // Tab selects the whole day; the first digit replaces it.
  Focus(kDay);
  ASSERT_TRUE(screen_.Type("17")) << screen_.Text();
  EXPECT_EQ(At(7, 8, 4), "17") << screen_.Text();
  Focus(kSetDateButton);
  ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Команда  22")) << screen_.Text();
  const std::vector<std::string> sent = Journal("22");
  ASSERT_EQ(sent.size(), 1u) << dir_.Read("fr.journal");
  // The password masked, then the day, month and year bytes: 17 is 11 in hex.
  const std::string params = sent[0].substr(sent[0].rfind(' ') + 1);
  EXPECT_EQ(params.substr(8, 2), "11") << sent[0];
}

// A number wider than its line shows a mark on the side where digits are
// out of view, and every digit can be seen by moving in it.
TEST_F(GalminFieldsTest, ANumberWiderThanItsLineShowsWhereItGoesOn) {
  // The factory number's line, its margins included.
  const auto Shows = [&](const std::string& text) {
    return TmuxScreen::WaitUntil([&] { return At(13, 4, 10) == text; });
  };
  StartGalmin();
  OpenDialog("Общие команды", "Запрос состояния", kStateSelectable);
  TypeInto(kFactoryNumber, "4294967295");
  EXPECT_TRUE(Shows("◄94967295")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Home")) << screen_.Text();
  EXPECT_TRUE(Shows("42949672►")) << screen_.Text();
  // Left and come back to: the start in view, the mark still there.
  Focus(kFactoryNumber + 1);
  EXPECT_TRUE(Shows("42949672►")) << screen_.Text();
  Focus(kFactoryNumber);
  EXPECT_TRUE(Shows("42949672►")) << screen_.Text();
  // A number that fits has no mark.
  ASSERT_TRUE(screen_.Type("42")) << screen_.Text();
  EXPECT_TRUE(Shows("42")) << screen_.Text();
}

TEST_F(GalminFieldsTest, AltXFromAFullPasswordLineIsTheDialogsCommand) {
  StartGalmin();
  OpenDialog("Общие команды", "Запрос состояния", kStateSelectable);
  TypeInto(kPassword, "12345678");
  ASSERT_EQ(screen_.Text().find("Ошибок нет"), std::string::npos) << screen_.Text();
  // No result yet: the dialog shows the empty one again, and stays.
  ASSERT_TRUE(screen_.Key("M-x")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Код ошибки    Ошибок нет")) << screen_.Text();
  EXPECT_NE(screen_.Text().find("Запрос состояния"), std::string::npos) << screen_.Text();
  CloseDialog();
}

TEST_F(GalminFieldsTest, AnErrorTextThatFillsItsLineShowsFromItsCodeAndADefaultIsTypedOver) {
  StartGalmin({{"GALMIN_ADMIN_PASSWORD", "99"}});
  OpenDialog("Отчеты ЭКЛЗ", "Пpеpвать отчет", kEJSelectable);
  // The password the dialog opens with has the focus, selected: typing replaces it.
  ASSERT_TRUE(screen_.WaitFor("Пароль администpатоpа:  99")) << screen_.Text();
  ASSERT_TRUE(screen_.Type("30")) << screen_.Text();
  TypeInto(kReportType, "7");
  Press(kDepartmentsOverShifts);
  // 48 characters in a line that shows 47: "A2h, " stays in sight.
  ASSERT_TRUE(screen_.WaitFor("Команда:  A1")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Код ошибки:  A2h, ЭКЛЗ: Некорректный формат или параметр ком")) << screen_.Text();
}

}  // namespace
}  // namespace kaldo_e2e
