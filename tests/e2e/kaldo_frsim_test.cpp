// kaldo against the register simulator on a pseudo-terminal, through the socket.
#include <signal.h>

#include <algorithm>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

using FrsimTest = KaldoTest;

TEST_F(FrsimTest, EveryParameterLayoutReachesTheRegisterAndComesBackDecoded) {
  MapPorts({StartFrsim("ttyCOM1", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  const auto status = Call(0x11, "30");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->al, 0);
  EXPECT_EQ(status->text.substr(0, 9), "11,00,30,") << status->text;
  EXPECT_EQ(std::count(status->text.begin(), status->text.end(), ','), 31) << status->text;
  struct Case {
    std::uint8_t code;
    const char* params;
    const char* result;
  };
  // In this order on a fresh register: a receipt is opened by 0x80 and
  // refuses what needs an idle register from then on.
  const Case cases[] = {
      {0x11, "31", "11,4F"},  // a device error is a result string, not a result code
      {0x01, "30,1", "01,00,64"},
      {0x03, "30", "03,00"},
      {0x12, "30,1,Жирная", "12,00,30"},
      {0x17, "30,1,a/,b//c", "17,00,30"},
      {0x18, "30,Заголовок,1", "18,00,30,1"},
      {0x50, "30,10000", "50,00,30,2"},
      {0x1E, "30,1,1,1,5", "1E,7E"},  // no field size known yet: the value is missing
      {0x2E, "30,1,1", "2E,00,Номер кассы в зале,0,1,1,99"},
      {0x1E, "30,1,1,1,7", "1E,00"},
      {0x1F, "30,1,1,1", "1F,00,7"},
      {0x29, "30,1,2", "29,00,30"},
      {0x60, "0,12345678", "60,73"},
      {0x65, "0,1,123456789012,1", "65,73"},
      {0x66, "0,1,1,1,8,1,1,8", "66,19"},
      {0x67, "0,1,1,2", "67,19"},
      {0x80, "30,100,1000,1,0,0,0,0,Товар", "80,00,30"},
      {0x86, "30,100,0,0,0,0,Скидка", "86,00,30"},
      {0x90, "30,1,1,100,1,1000,1,0,0,0,Т", "90,49"},
      {0x92, "30,1,1,1,0,0,0,0,П", "92,33"},
      {0x93, "30,1,1,1", "93,33"},
      {0x94, "30,1,1,100", "94,49"},
      {0x85, "30,100000,0,0,0,0,0,0,0,0,Итог", "85,8E"},
      {0x9A, "30,1,1,1,1", "9A,4A"},
      {0xA0, "30,0,1,1,8,1,1,8", "A0,4A"},
      {0xA1, "30,0,1,1,2", "A1,4A"},
      {0xA4, "30,1", "A4,4A"},
      {0xA5, "30,1", "A5,4A"},
      {0x14, "30,0,2,100", "14,4A"},
      {0xFC, "", "FC,00,0,2,1,0,99,0,СИМУЛЯТОР ФР"},
  };
  for (const Case& c : cases) ExpectCall(c.code, c.params, 0, c.result);
  // Codes the driver cannot frame never reach the line.
  for (std::uint8_t code : {0x70, 0x71, 0xFD}) ExpectCall(code, "30", 1, "");
  const std::string journal = dir_.Read("ttyCOM1.journal");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), static_cast<long>(std::size(cases)) + 1);
  EXPECT_EQ(journal.find(" 70 "), std::string::npos);
  StopDriver(*driver);
}

TEST_F(FrsimTest, AnAccepted0x14MovesTheDriverAndItsCfgAndSurvivesARestart) {
  MapPorts({StartFrsim("ttyCOM1", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  ExpectCall(0x14, "30,0,6,100", 0, "14,00");
  EXPECT_EQ(dir_.Read("kaldo.cfg"), CfgOf(6));
  ExpectCall(0x15, "30,0", 0, "15,00,6,100");  // at 115200 now, as the register

  // Refused, or a look-alike: nothing moves.
  ExpectCall(0x14, "31,0,2,100", 0, "14,4F");
  ExpectCall(0x21, "30,0,2,10", 0, "21,00");
  EXPECT_EQ(dir_.Read("kaldo.cfg"), CfgOf(6));
  ExpectCall(0x15, "30,0", 0, "15,00,6,100");

  StopDriver(*driver);
  auto restarted = Serve();
  ExpectCall(0x15, "30,0", 0, "15,00,6,100");
  StopDriver(*restarted);
}

TEST_F(FrsimTest, A0x14LostOnTheLinkChangesNothing) {
  MapPorts({StartFrsim("ttyCOM1", 2, {"--fault", "silent=1"})});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto driver = Serve();
  ExpectCall(0x14, "30,0,6,100", 1, "");
  EXPECT_EQ(dir_.Read("kaldo.cfg"), CfgOf(2));
  StopDriver(*driver);
}

TEST_F(FrsimTest, SearchFindsTheRegisterOnCom2AtItsSpeedOnly) {
  MapPorts({"", StartFrsim("ttyCOM2", 2)});
  ChildProcess p;
  EXPECT_EQ(RunKaldo({"search"}, p), 0);
  EXPECT_EQ(p.Out(), "Поиск устройства: \nОбнаружено устройство: порт COM 2, скорость 2\nПоиск закончен.\n");
  EXPECT_TRUE(dir_.Exists("kaldo.cfg"));  // made before the search
  const std::string journal = dir_.Read("ttyCOM2.journal");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
}

TEST_F(FrsimTest, SearchTakesTheLowestAnsweringSpeedAndAnyAnswer) {
  using R = kaldo_test::PtyRule;
  // Answers at every speed, with an error code.
  kaldo_test::PtyDevice device({R::OnByte(0x05).Answer({0x15}),
                                R::OnFrame().Answer(kaldo_test::Join({{0x06}, kaldo_test::Frame({0xFC, 0x33})}))});
  MapPorts({"", "", device.path()});
  ChildProcess p;
  EXPECT_EQ(RunKaldo({"search"}, p), 0);
  EXPECT_EQ(p.Out(), "Поиск устройства: \nОбнаружено устройство: порт COM 3, скорость 0\nПоиск закончен.\n");
  EXPECT_EQ(device.Log().Frames(), 1);

  MapPorts({});
  ChildProcess none;
  EXPECT_EQ(RunKaldo({"search"}, none), 0);
  EXPECT_EQ(none.Out(), "Поиск устройства: \nПоиск закончен. Устройств не обнаружено.\n");
}

}  // namespace
}  // namespace kaldo_e2e
