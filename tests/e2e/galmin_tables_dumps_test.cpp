// galmin's reports and tables dialog and its dumps and registers dialog on a
// terminal against kaldo and the register simulator, used as an engineer
// uses them: a table's structure, a field's structure, then the field read;
// a dump block by block; a money register after a cash-in. With
// GALMIN_WRITE_SCREENS naming a folder, each dialog's screen is written
// there as <dialog>.txt.
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

class GalminDialogTest : public GalminScreenTest {
 protected:
  // galmin with the dialog of item `item` of the first menu open.
  void OpenDialog(int item, const std::string& shown) {
    StartGalmin();
    Menu(0, item);
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor(shown)) << screen_.Text();
  }

  // Focus moves by `steps` controls in insertion order (back when negative).
  void Move(int steps) { Keys(steps < 0 ? "BTab" : "Tab", std::abs(steps)); }
  // Replaces the text of the focused input line, of at most `old_length` characters.
  void Retype(int old_length, const std::string& text) {
    for (int i = 0; i < old_length; ++i) ASSERT_TRUE(screen_.Key("BSpace", false));
    ASSERT_TRUE(screen_.Type(text)) << screen_.Text();
  }
  // Presses the focused button and waits for the answer's command code.
  void Press(const std::string& code) {
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("Команда  " + code)) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
  }
  // Waits until a row shows `value` behind `label` and blanks (both regular
  // expressions): the fields of an answer are drawn after its bottom line.
  bool WaitShows(const std::string& label, const std::string& value) {
    const std::regex shown(label + " +" + value + "( |│|$)");
    return WaitScreen([&](const std::string& text) {
      std::istringstream rows(text);
      for (std::string row; std::getline(rows, row);) {
        if (std::regex_search(row, shown)) return true;
      }
      return false;
    });
  }
  template <typename Condition>
  bool WaitScreen(Condition done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done(screen_.Text())) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);  // tmux has no event for "the pane shows this"
    }
    return true;
  }
};

TEST_F(GalminDialogTest, ATableAndAFieldStructureThenTheFieldRead) {
  OpenDialog(5, "Запрос структ. поля");
  ASSERT_TRUE(screen_.WaitFor("Отчеты и таблицы"));

  // Eleven buttons, then the password, the operator and the table number.
  Move(11);
  ASSERT_TRUE(screen_.Type("30"));
  Move(2);
  ASSERT_TRUE(screen_.Type("2"));
  Move(-7);  // "Запрос структ. таблиц"
  Press("2D");
  EXPECT_TRUE(WaitShows("Назв.табл.", "Пароли кассиров и администраторов")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Ряд", "30")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Поле", "2")) << screen_.Text();

  // Row 5, field 1: the cashier's password, a four-byte number.
  Move(8);
  Retype(2, "5");
  Move(1);
  Retype(2, "1");
  Move(-8);  // "Запрос структ. поля"
  Press("2E");
  EXPECT_TRUE(WaitShows("Назв. поля", "Пароль")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Тип поля +0 +-", "BIN")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Минимальное значение поля", "0")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Максимальное значение поля", "99999999")) << screen_.Text();

  Move(-3);  // "Чтение таблицы"
  Press("1F");
  EXPECT_TRUE(WaitShows("Значение", "5")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Ряд", "5")) << screen_.Text();
  WriteScreen("table_dialog");
}

TEST_F(GalminDialogTest, ADumpBlockByBlockThenAMoneyRegister) {
  const auto cash_in = Call(0x50, std::string("30,12345") + '\0');
  ASSERT_TRUE(cash_in.has_value());
  ASSERT_EQ(cash_in->al, 0);
  ASSERT_EQ(cash_in->text.substr(0, 5), "50,00") << cash_in->text;

  OpenDialog(6, "Запрос дампа");
  ASSERT_TRUE(screen_.WaitFor("Дампы и все такое"));
  // Nine buttons, then the password, the operator and the unit.
  Move(9);
  ASSERT_TRUE(screen_.Type("30"));
  Move(2);
  ASSERT_TRUE(screen_.Type("1"));
  Move(-11);  // "Запрос дампа"
  Press("01");
  EXPECT_TRUE(WaitShows("Блоков", "64")) << screen_.Text();

  // The four data lines are the only text of this form on the screen.
  const std::regex line("[0-9A-F]{2}(,[0-9A-F]{2}){7}");
  const auto data_lines = [&](const std::string& text) {
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      lines.push_back(it->str());
    }
    return lines;
  };
  Move(1);  // "Запрос данных"
  std::vector<std::string> first;
  for (const char* block : {"0", "1"}) {
    ASSERT_TRUE(screen_.Key("Enter")) << screen_.Text();
    ASSERT_TRUE(WaitShows("Блок", block)) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("Команда  02")) << screen_.Text();
    ASSERT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
    EXPECT_TRUE(WaitShows("Тип устр.", "1")) << screen_.Text();
    EXPECT_TRUE(WaitScreen([&](const std::string& text) {
      const auto lines = data_lines(text);
      return lines.size() == 4 && lines != first;
    })) << screen_.Text();
    first = data_lines(screen_.Text());
  }

  Move(1);  // "Прерывание выдачи данных"
  Press("03");
  // The register of the cash in the drawer.
  Move(16);
  ASSERT_TRUE(screen_.Type("128"));
  Move(-15);  // "Запрос ден. регистров"
  Press("1A");
  EXPECT_TRUE(WaitShows("Содержимое", "12345")) << screen_.Text();
  EXPECT_TRUE(WaitShows("Оператор", "30")) << screen_.Text();
  WriteScreen("dump_dialog");
}

}  // namespace
}  // namespace kaldo_e2e
