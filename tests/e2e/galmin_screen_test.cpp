// galmin on a terminal against kaldo and the register simulator, used as a
// service engineer uses it: menus with F10, the boxes, the common commands
// dialog, its status request and flags, and Alt-X.
#include <fstream>
#include <regex>

#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

TEST_F(GalminScreenTest, AServiceEngineerChecksTheRegister) {
  StartGalmin();

  // The parameters box shows the port and vector it uses.
  Menu(1, 1);
  ASSERT_TRUE(screen_.WaitFor("Паpаметpы...")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Номер COM порта:  com1")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Вектор прерывания:0x60")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Настройка")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitGone("Номер COM порта")) << screen_.Text();

  // The about box, closed with its button.
  Menu(2, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Тест драйвера ФР")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Версия теста : 1.1")) << screen_.Text();
  // Its button's hot letter is marked (underlined) inside the caption.
  const std::regex marked("O(\x1b\\[[0-9;]*m)*\x1b\\[4m(\x1b\\[[0-9;]*m)*k");
  EXPECT_TRUE(std::regex_search(screen_.Cells(), marked)) << screen_.Cells();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitGone("Тест драйвера ФР")) << screen_.Text();

  // The common commands dialog covers the whole screen.
  Menu(0, 1);
  ASSERT_TRUE(screen_.WaitFor("Дампы, регистры и кое-что с ФП")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  ASSERT_TRUE(screen_.WaitGone("Alt-X Exit")) << screen_.Text();
  EXPECT_EQ(screen_.Text().find("Сеpвис"), std::string::npos) << screen_.Text();

  // The password is the eighth control after the seven buttons.
  Keys("Tab", 7);
  ASSERT_TRUE(screen_.Type("30"));
  EXPECT_NE(screen_.Row(4).find("Пароль      30"), std::string::npos) << screen_.Text();
  Keys("BTab", 7);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
  const std::string filled = screen_.Text();
  EXPECT_NE(filled.find("Команда  11"), std::string::npos) << filled;
  EXPECT_NE(screen_.Row(16).find("Флаги ФР  "), std::string::npos) << filled;
  EXPECT_EQ(screen_.Row(16).find("Флаги ФР         Флаги ФП"), std::string::npos) << filled;  // flags filled in
  EXPECT_NE(screen_.Row(8).find("Режим ФР  "), std::string::npos) << filled;

  // The flags dialog over it, then the last result again.
  Keys("Tab", 6);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Рулон контр. ленты")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Состояние крышки корпуса ФР")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("Сост. резервной батареи")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitGone("Рулон контр. ленты")) << screen_.Text();
  EXPECT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();

  // Alt-X inside the dialog ends nothing: the dialog still takes keys.
  ASSERT_TRUE(screen_.Key("M-x", false));
  ASSERT_TRUE(screen_.Key("Tab"));
  EXPECT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();

  // Esc ends the dialog; opened again, it starts empty.
  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
  Menu(0, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  EXPECT_EQ(screen_.Text().find("Ошибок нет"), std::string::npos) << screen_.Text();
  EXPECT_EQ(screen_.Row(4).find("30"), std::string::npos) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();

  // Alt-X with a menu pulled down ends the program.
  Menu(0, 1);
  ASSERT_TRUE(screen_.WaitFor("Выход")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("M-x", false));
  EXPECT_EQ(screen_.WaitExit(), std::optional<int>(0)) << screen_.Text();
}

// Texts as long as their bounds allow show whole, and nothing is ever
// added to a text that does not fit.
TEST_F(GalminScreenTest, LongCaptionsAndLabelsShowWhole) {
  StartGalmin();
  Menu(0, 5);
  ASSERT_TRUE(screen_.WaitFor("Отчеты и таблицы")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Общее гашение")) << screen_.Text();
  // A caption of the button's width less two: one blank, the caption, the shadow.
  EXPECT_NE(screen_.Row(6).find(" Сут. отчет без гашения▄ │"), std::string::npos) << screen_.Text();
  EXPECT_NE(screen_.Row(8).find(" Сут. отчет с гашением▄ │"), std::string::npos) << screen_.Text();
  EXPECT_EQ(screen_.Text().find(".."), std::string::npos) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Escape"));
  ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();

  // The flags dialog over the common commands dialog, from its flags button.
  Menu(0, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  Keys("Tab", 6);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Рулон контр. ленты")) << screen_.Text();
  const std::string flags = screen_.Text();
  // The longest label fills its bounds whole, its value beside it.
  EXPECT_NE(flags.find("│ Полож. рычага термогол.контр. ленты      поднят   │"), std::string::npos) << flags;
  EXPECT_NE(flags.find("│ Подклад. док. под датчиком контр. ленты  нет      │"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("…"), std::string::npos) << flags;
  EXPECT_EQ(flags.find(".."), std::string::npos) << flags;
}

TEST_F(GalminScreenTest, AltXEndsTheProgramFromTheDesktopAndTheMenuBar) {
  StartGalmin();
  ASSERT_TRUE(screen_.Key("M-x", false));
  EXPECT_EQ(screen_.WaitExit(), std::optional<int>(0)) << screen_.Text();
  TmuxScreen again;
  ASSERT_TRUE(again.Start(GALMIN_PATH, dir_.path(), {{"LANG", "C.UTF-8"}, {"KALDO_RUNTIME_DIR", dir_.path()}}));
  ASSERT_TRUE(again.WaitFor("Alt-X Exit")) << again.Text();
  ASSERT_TRUE(again.Key("F10"));
  ASSERT_TRUE(again.Key("M-x", false));
  EXPECT_EQ(again.WaitExit(), std::optional<int>(0)) << again.Text();
}

// A terminal that goes away ends galmin, even inside a box (a loop of its
// own), and so does SIGHUP, with the status of a hang-up. Under a shell
// that traps SIGHUP, as a script runs it, only the hang-up reaches galmin.
TEST_F(GalminScreenTest, AHangUpEndsTheProgram) {
  StartGalmin({}, "trap 'exit 129' HUP; ");
  Menu(2, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Тест драйвера ФР")) << screen_.Text();
  const std::optional<int> shell = screen_.ProgramPid();
  ASSERT_TRUE(shell.has_value());
  std::ifstream children("/proc/" + std::to_string(*shell) + "/task/" + std::to_string(*shell) + "/children");
  int pid = 0;
  ASSERT_TRUE(children >> pid) << "galmin is not the shell's child";
  ASSERT_TRUE(screen_.HangUp());
  EXPECT_TRUE(TmuxScreen::WaitEnded(pid));
  if (!TmuxScreen::WaitEnded(pid)) ::kill(pid, SIGKILL);  // not to outlive the test

  TmuxScreen again;
  ASSERT_TRUE(again.Start(GALMIN_PATH, dir_.path(), {{"LANG", "C.UTF-8"}, {"KALDO_RUNTIME_DIR", dir_.path()}}));
  ASSERT_TRUE(again.WaitFor("Alt-X Exit")) << again.Text();
  ASSERT_TRUE(again.Key("F10"));
  const std::optional<int> second = again.ProgramPid();
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(::kill(*second, SIGHUP), 0);
  EXPECT_EQ(again.WaitExit(), std::optional<int>(128 + SIGHUP)) << again.Text();
}

// One driver a register: galmin reaches the one on the vector it is given.
TEST_F(GalminScreenTest, TheVectorOnTheCommandLineChoosesTheDriver) {
  StopDriver(*driver_);
  driver_ = Serve("1", "61");
  StartGalmin({}, {}, " --vector 61");
  Menu(1, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Вектор прерывания:0x61")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Escape"));
  Menu(0, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  Keys("Tab", 7);
  ASSERT_TRUE(screen_.Type("30"));
  Keys("BTab", 7);
  ASSERT_TRUE(screen_.Key("Enter"));
  EXPECT_TRUE(screen_.WaitFor("00 Ошибок нет")) << screen_.Text();
}

TEST_F(GalminScreenTest, WithoutTheDriverTheDialogSaysSo) {
  StopDriver(*driver_);
  driver_.reset();
  StartGalmin();
  Menu(0, 1);
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Запрос состояния")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("Ошибка при попытке использования драйвера KALDO.EXE")) << screen_.Text();
  ASSERT_TRUE(screen_.Key("Enter"));
  ASSERT_TRUE(screen_.WaitFor("eBad: Нет связи")) << screen_.Text();
  EXPECT_EQ(screen_.Text().find("KALDO.EXE"), std::string::npos) << screen_.Text();
}

}  // namespace
}  // namespace kaldo_e2e
