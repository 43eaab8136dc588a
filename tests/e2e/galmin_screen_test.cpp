// galmin on a terminal against kaldo and the register simulator, used as a
// service engineer uses it: menus with F10, the boxes, the common commands
// dialog, its status request and flags, and Alt-X.
#include <signal.h>

#include "kaldo_fixture.h"
#include "tmux_screen.h"

namespace kaldo_e2e {
namespace {

class GalminScreenTest : public KaldoTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TmuxScreen::TmuxPath().empty()) << "tmux is not installed (tools/install-deps installs it)";
    const std::string link = dir_.path() + "/ttyCOM1";
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, {"--link", link, "--speed", "2", "--admin-password", "30"}, dir_.path()));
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

  void StartGalmin() {
    ASSERT_TRUE(screen_.Start(GALMIN_PATH, dir_.path(),
                              {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"KALDO_RUNTIME_DIR", dir_.path()}}));
    ASSERT_TRUE(screen_.WaitFor("Alt-X Exit")) << screen_.Text();
    ASSERT_EQ(screen_.Row(1).find(" Команды  Сеpвис  Спpавка"), 0u) << screen_.Text();
  }

  // Opens the menu bar with F10, goes `right` menus on and `down` items down.
  void Menu(int right, int down) {
    ASSERT_TRUE(screen_.Key("F10")) << screen_.Text();
    for (int i = 0; i < right; ++i) ASSERT_TRUE(screen_.Key("Right")) << screen_.Text();
    for (int i = 0; i < down; ++i) ASSERT_TRUE(screen_.Key("Down")) << screen_.Text();
  }

  void Keys(const std::string& key, int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(screen_.Key(key)) << key << " " << i << "\n" << screen_.Text();
  }

  std::unique_ptr<ChildProcess> frsim_;
  std::unique_ptr<ChildProcess> driver_;
  TmuxScreen screen_;
};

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
