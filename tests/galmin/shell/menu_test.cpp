// The menu bar as stored, and the link from a menu command to its dialog.
#include "shell/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/boxes.h"

namespace galmin::shell {
namespace {

TEST(MenuBar, HoldsEveryCaptionAsStoredWithItsCommand) {
  struct Item {
    std::string caption;  // "-" for the separator
    int command;
  };
  // Menus and items are compared by position, so their order is part of the check. The tildes
  // belong to the stored captions.
  const std::vector<std::pair<std::string, std::vector<Item>>> expected = {
      {"~К~оманды",
       {{"Общие команды", 173}, {"Продажи", 170}, {"Фиск. отчеты и запросы", 171}, {"Отчеты ЭКЛЗ", 180},
        {"Отчеты и таблицы", 172}, {"Дампы, регистры и кое-что с ФП", 178}, {"Разное", 176},
        {"Гpафика", 179}, {"-", 0}, {"В~ы~ход", cmQuit}}},
      {"Сеpвис", {{"Паpаметpы...", 174}}},
      {"~С~пpавка", {{"~О~ программе...", 175}}},
  };
  const auto bar = MenuBar();
  ASSERT_EQ(bar.size(), expected.size());
  for (std::size_t m = 0; m < bar.size(); ++m) {
    EXPECT_EQ(bar[m].caption, expected[m].first);
    // Stops the test before items are indexed by the expected count; the shortcut check after the
    // loops relies on it as well.
    ASSERT_EQ(bar[m].items.size(), expected[m].second.size()) << m;
    for (std::size_t i = 0; i < bar[m].items.size(); ++i) {
      const MenuItem& item = bar[m].items[i];
      // The separator has a null caption, from which no std::string may be built, so it is turned
      // into "-" first.
      EXPECT_EQ(item.caption ? std::string(item.caption) : "-", expected[m].second[i].caption);
      EXPECT_EQ(item.command, expected[m].second[i].command) << item.caption;
    }
  }
  // Index 9 is the tenth entry of the first menu, the one with cmQuit; the separator before it
  // counts as an item.
  EXPECT_STREQ(bar[0].items[9].shortcut, "Alt-X");
}

// A function with an address of its own. FindDialog is checked by comparing that address, so the
// declaration it would return plays no part.
const DialogDecl& Probe() { return PortDialog(); }

// The one-row table gives its function for cmAR and a null pointer for a command it lacks, so a
// caller has to test the result before calling it.
TEST(MenuDialogs, OpenOnlyWhatTheTableHolds) {
  const MenuDialog table[] = {{cmAR, &Probe}};
  EXPECT_EQ(FindDialog(table, cmAR), &Probe);
  EXPECT_EQ(FindDialog(table, cmSaleDlg), nullptr);
}

TEST(Boxes, ShowThePortAndVectorTheProgramUses) {
  const DialogDecl& port = PortDialog();
  EXPECT_STREQ(port.title, "Настройка");
  ASSERT_EQ(port.controls.size(), 3u);
  EXPECT_STREQ(port.controls[0].text, "Номер COM порта:  com1");
  EXPECT_STREQ(port.controls[1].text, "Вектор прерывания:0x60");
  EXPECT_EQ(port.controls[2].command, cmOK);
  const DialogDecl& about = AboutDialog();
  EXPECT_STREQ(about.title, "О программе");
  EXPECT_EQ(about.controls[0].kind, Kind::Button);  // the focus starts on "Ok"
  EXPECT_STREQ(about.controls[1].text, "    Тест драйвера ФР    ");
  EXPECT_STREQ(about.controls[2].text, "   Версия теста : 1.1   ");
}

}  // namespace
}  // namespace galmin::shell
