// galmin's miscellaneous, control tape reports and graphics dialogs on a
// terminal against kaldo and frsim, used as a service engineer uses them:
// a line printed on the receipt tape, the device type with its names, the
// exchange parameters, a control tape report, and the graphics dialog.
#include <ctime>

#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

class GalminMiscDialogsTest : public GalminScreenTest {
 protected:
  bool RowHas(int row, const std::string& text) const { return screen_.Row(row).find(text) != std::string::npos; }
  // The first word right of `label` on `row`; empty when the frame comes first.
  std::string After(int row, const std::string& label) const {
    const std::string line = screen_.Row(row);
    const std::size_t at = line.find(label);
    if (at == std::string::npos) return "<no " + label + ">";
    const std::size_t start = line.find_first_not_of(' ', at + label.size());
    const std::string word = start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
    return word == "│" ? "" : word;
  }
};

TEST_F(GalminMiscDialogsTest, PrintsALineAndReadsTheDeviceTypeAndTheExchangeParameters) {
  StartGalmin();
  Menu(0, 7);
  ASSERT_TRUE(screen_.WaitFor("Разное")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Устан. параметров обмена")) << screen_.Text();

  // Past the eleven buttons: the password, then the receipt tape, then the line.
  Keys("Tab", 11);
  ASSERT_TRUE(screen_.Type("30"));
  Keys("Tab", 2);
  ASSERT_TRUE(screen_.Type("1"));
  Keys("Tab", 3);
  ASSERT_TRUE(screen_.Type("TEST-LINE-42"));
  Keys("BTab", 14);  // "Печать строки"
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Команда  17   Код ошибки  00 Ошибок нет")) << screen_.Text();
  EXPECT_NE(ReceiptTape().find("TEST-LINE-42"), std::string::npos) << ReceiptTape();
  EXPECT_EQ(dir_.Read("control-tape.txt").find("TEST-LINE-42"), std::string::npos);

  Keys("Tab", 6);  // "Запрос типа устройства"
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Команда  FC")) << screen_.Text();
  EXPECT_EQ(After(16, "Тип устр."), "0") << screen_.Text();
  EXPECT_TRUE(RowHas(16, "-  ККМ")) << screen_.Text();
  EXPECT_EQ(After(18, "Подтип"), "2") << screen_.Text();
  EXPECT_TRUE(RowHas(18, "-  on-line")) << screen_.Text();
  EXPECT_EQ(After(16, "Верс. протокола"), "1") << screen_.Text();
  EXPECT_EQ(After(20, "Модель"), "99") << screen_.Text();
  EXPECT_TRUE(RowHas(22, "СИМУЛЯТОР ФР")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Запрос типа устройства  ▄")) << screen_.Text();  // the button up again
  WriteScreen("misc_dialog");

  Keys("Tab", 1);  // "Чтение параметров обмена" of port 0, the line frsim is on
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Команда  15   Код ошибки  00 Ошибок нет")) << screen_.Text();
  EXPECT_EQ(After(20, "Код скорости"), "2") << screen_.Text();
  EXPECT_EQ(After(22, "Тайм-аут"), "100") << screen_.Text();

  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
}

TEST_F(GalminMiscDialogsTest, ReportsAShiftFromTheControlTape) {
  // A cash-in opens the shift the report is about.
  const auto cash_in = Call(0x50, "30,100");
  ASSERT_TRUE(cash_in.has_value());
  ASSERT_EQ(cash_in->text.substr(0, 5), "50,00");

  StartGalmin({{"GALMIN_ADMIN_PASSWORD", "30"}});
  const auto date_of_today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[16];
    std::strftime(text, sizeof text, "%d   %m   %y", &t);
    return std::string(text);
  };
  const std::string before = date_of_today();
  Menu(0, 4);
  ASSERT_TRUE(screen_.WaitFor("Отчеты ЭКЛЗ")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Пpеpвать отчет")) << screen_.Text();
  const std::string today = date_of_today();

  // 21 rows high: the status line stays in sight below it.
  EXPECT_TRUE(RowHas(25, "Alt-X Exit")) << screen_.Text();
  EXPECT_TRUE(RowHas(22, "└───")) << screen_.Text();
  EXPECT_EQ(screen_.Row(23), "") << screen_.Text();
  EXPECT_EQ(After(4, "Пароль администpатоpа:"), "30") << screen_.Text();
  EXPECT_TRUE(RowHas(14, before) || RowHas(14, today)) << screen_.Text();
  EXPECT_TRUE(RowHas(16, before) || RowHas(16, today)) << screen_.Text();
  EXPECT_EQ(After(18, "Номеp КПК документа:"), "1") << screen_.Text();

  Keys("Tab", 3);  // the first shift
  Keys("BSpace", 1);
  ASSERT_TRUE(screen_.Type("1"));
  Keys("Tab", 13);  // "Итоги смены по номеpу смены"
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Команда:  A4   Код ошибки:  00h, Ошибок нет")) << screen_.Text();
  EXPECT_NE(ReceiptTape().find("ЭКЛЗ: ИТОГИ СМЕНЫ"), std::string::npos) << ReceiptTape();
  ASSERT_TRUE(screen_.WaitFor("Итоги смены по номеpу смены     ▄")) << screen_.Text();  // the button up again
  WriteScreen("ej_report_dialog");

  Keys("Tab", 3);  // "Пpеpвать отчет", with no report to stop
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Команда:  A7   Код ошибки:  A9h, ЭКЛЗ: Нет запрошенных данных")) << screen_.Text();

  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitGone("Пpеpвать отчет")) << screen_.Text();
}

TEST_F(GalminMiscDialogsTest, TheGraphicsDialogKeepsWhatIsTypedAndDoesNothing) {
  StartGalmin();
  Menu(0, 8);
  ASSERT_TRUE(screen_.WaitFor("Гpафика")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Загрузка графики")) << screen_.Text();
  EXPECT_TRUE(RowHas(1, "Графика")) << screen_.Text();
  EXPECT_TRUE(RowHas(1, "▲")) << screen_.Text();  // it zooms like every command dialog

  Keys("Tab", 2);
  ASSERT_TRUE(screen_.Type("12"));
  Keys("Tab", 1);
  ASSERT_TRUE(screen_.Type("3"));
  Keys("BTab", 3);
  ASSERT_TRUE(screen_.Key("Enter", false));
  Keys("Tab", 1);
  ASSERT_TRUE(screen_.Key("Enter", false));
  // Both buttons up again, with their shadows.
  ASSERT_TRUE(screen_.WaitFor("Загрузка графики     ▄")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitFor("Печать графики      ▄")) << screen_.Text();
  EXPECT_EQ(After(4, "Пароль"), "12") << screen_.Text();
  EXPECT_EQ(After(4, "Оператор"), "3") << screen_.Text();
  EXPECT_EQ(After(24, "Код ошибки"), "") << screen_.Text();
  EXPECT_EQ(After(24, "Команда"), "Код") << screen_.Text();
  EXPECT_TRUE(RowHas(25, "└───")) << screen_.Text();
  WriteScreen("graphics_dialog");

  // Opened again, it starts empty.
  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
  Menu(0, 8);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Загрузка графики")) << screen_.Text();
  EXPECT_EQ(After(4, "Пароль"), "Оператор") << screen_.Text();
}

}  // namespace
}  // namespace kaldo_e2e
