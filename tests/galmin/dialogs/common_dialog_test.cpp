// The common commands dialog on the pattern: what each button sends, where
// the status answer goes, the flags button.
#include "dialogs/common_dialog.h"

#include <algorithm>

#include "galmin/dialogs/dialog_cases.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::common;

// Drives the status dialog through a scripted driver: a test types fields, queues an answer with
// Answer, presses a button by its command number, then reads the fields back with Shown or the
// sent request from the driver. The parameter strings go through ExpectSends of the base class,
// which calls TypeParameters before each press, while the status answers are built here from field
// lists. Day, month, year and the time are both parameters of some buttons and results of the
// status answer, so one press can change what a later one would send. The flags button is checked
// through the host's event list, since it makes no driver call.
class CommonDialogTest : public DialogCaseTest {
 protected:
  void SetUp() override {
    Open(StateDialog());
    TypeParameters();
  }
  // The status answer overwrites these: typed again before every button.
  void TypeParameters() override {
    // The leading zeros matter: the date and time parts are expected in the request exactly as
    // typed, "05" and not "5".
    Type(Password, "30");
    Type(Day, "05");
    Type(Month, "03");
    Type(Year, "08");
    Type(Hour, "12");
    Type(Minute, "30");
    Type(Second, "05");
  }
};

// Each press must add exactly one request. The explicit lengths keep the closing NUL in the
// expected string, which a plain literal would lose: "30,05,03,08" is 11 characters, 12 with the
// NUL. Command 152 has a comma after its last value as well, so its 12 characters and the NUL make
// 13.
TEST_F(CommonDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  const SendCase cases[] = {
      {147, 0x11, std::string("30\0", 3)},
      {150, 0x22, std::string("30,05,03,08\0", 12)},
      {152, 0x21, std::string("30,12,30,05,\0", 13)},
      {151, 0x23, std::string("30,05,03,08\0", 12)},
      {153, 0x16, std::string("\0", 1)},  // whatever the password holds
      {154, 0x13, std::string("30\0", 3)},
  };
  ExpectSends(cases);
}

TEST_F(CommonDialogTest, TheStatusAnswerFillsItsThirtyFieldsInOrder) {
  // Result fields 3..32 in the order the status answer lists them.
  const std::vector<std::pair<int, std::string>> fields = {
      {NOper, "30"},       {VerPOFR, "A.1"},   {SborkaFR, "2345"},   {DayFR, "15"},      {MonthFR, "07"},
      {YearFR, "05"},      {NFR, "1"},         {NCurrentDoc, "123"}, {Flags, "1040"},    {Mode, "4"},
      {SubMode, "0"},      {PortFR, "1"},      {VerPOFP, "B.2"},     {SborkaFP, "0108"}, {DayFP, "01"},
      {MonthFP, "02"},     {YearFP, "03"},     {Day, "24"},          {Month, "12"},      {Year, "26"},
      {Hour, "19"},        {Minute, "05"},     {Second, "59"},       {FlagsFP, "17"},    {FacNumber, "12345678"},
      {NLastSmena, "41"},  {NFreeRecFp, "2059"}, {NReReg, "1"},      {NOstReg, "15"},    {INN, "770123456789"},
  };
  // The answer opens with the command code and the error code, here 11 and 00, which go to the
  // bottom line. The fields proper start after them, so the list above can be appended in order.
  std::string answer = "11,00";
  for (const auto& [field, text] : fields) answer += "," + text;
  // The first argument is the result of the driver call itself, 0 for a call that went through. An
  // error reported by the device comes inside the answer text instead, as in the second half of
  // this test.
  driver_->Answer(0, answer);
  Press(cmGetStateFR);
  EXPECT_EQ(Shown(Command), "11");
  EXPECT_EQ(Shown(ResultStr), To866("00 Ошибок нет"));
  for (const auto& [field, text] : fields) EXPECT_EQ(Shown(field), text) << field;
  // The password is a parameter but not one of the answer's fields, so it must survive both the
  // filling and the emptying.
  EXPECT_EQ(Shown(Password), "30");

  driver_->Answer(0, "11,4F");  // wrong password: the thirty fields are emptied
  Press(cmGetStateFR);
  EXPECT_EQ(Shown(ResultStr), To866("4F Неверный пароль"));
  for (const auto& [field, text] : fields) EXPECT_EQ(Shown(field), "") << field;
  EXPECT_EQ(Shown(Password), "30");
}

TEST_F(CommonDialogTest, LongAnswerFieldsAreCutToTheirCapacities) {
  // One character more than each field holds, so the answer stays within 255.
  const galmin::shell::Record record(StateDialog().controls);
  std::string answer = "11,00";
  // Each field gets its capacity plus one digit: a field of 3 is sent "1234" and must show "123".
  // The source text has 16 digits, just enough for the 15 of INN. The list comes from the first
  // button, so that button has to be the status request pressed below.
  for (const int field : StateDialog().buttons[0].results) answer += "," + std::string("1234567890123456").substr(0, record.Capacity(field) + 1);
  ASSERT_LE(answer.size(), 255u);
  driver_->Answer(0, answer);
  Press(cmGetStateFR);
  EXPECT_EQ(Shown(SubMode), "123");
  EXPECT_EQ(Shown(PortFR), "123");
  EXPECT_EQ(Shown(FacNumber), "1234567890");
  EXPECT_EQ(Shown(INN), "123456789012345");
}

// These values fit their fields with no room to spare where it matters: FacNumber takes ten digits
// and INN fifteen. A capacity one smaller would drop the last digit, for example 1742 for the
// flags 17424.
TEST_F(CommonDialogTest, EveryDigitOfTheStatusNumbersIsKeptAndTheFlagsDecodeWhole) {
  // The largest value of each field's size: one byte 255, two 65535, four
  // 4294967295, six 281474976710655; the versions are two characters and a point.
  const std::vector<std::pair<int, std::string>> fields = {
      {NOper, "255"},        {VerPOFR, "A.1"},       {SborkaFR, "65535"},    {DayFR, "255"},         {MonthFR, "255"},
      {YearFR, "255"},       {NFR, "255"},           {NCurrentDoc, "65535"}, {Flags, "17424"},       {Mode, "255"},
      {SubMode, "255"},      {PortFR, "255"},        {VerPOFP, "B.2"},       {SborkaFP, "65535"},    {DayFP, "255"},
      {MonthFP, "255"},      {YearFP, "255"},        {Day, "255"},           {Month, "255"},         {Year, "255"},
      {Hour, "255"},         {Minute, "255"},        {Second, "255"},        {FlagsFP, "255"},       {FacNumber, "4294967295"},
      {NLastSmena, "65535"}, {NFreeRecFp, "65535"},  {NReReg, "255"},        {NOstReg, "255"},       {INN, "281474976710655"},
  };
  std::string answer = "11,00";
  for (const auto& [field, text] : fields) answer += "," + text;
  ASSERT_LE(answer.size(), 255u);
  driver_->Answer(0, answer);
  Press(cmGetStateFR);
  for (const auto& [field, text] : fields) EXPECT_EQ(Shown(field), text) << field;
  // Events left from the status answer are dropped, so the one found below comes from the flags
  // button.
  host_.events.clear();
  Press(cmShowFlags);
  // The button takes its numbers from the fields just filled, so this also shows that the five
  // digits of Flags reach it uncut.
  EXPECT_NE(std::find(host_.events.begin(), host_.events.end(), "flags 17424 255"), host_.events.end());
}

TEST_F(CommonDialogTest, TheFlagsButtonShowsTheTwoFieldsWithoutACall) {
  // A finished command comes first, so there is a last result to show again and a request count
  // that must not grow.
  driver_->Answer(0, "13,00");
  Press(cmBeep);
  const auto calls = driver_->Requests().size();
  struct Case {
    const char* flags;
    const char* flags_fp;
    const char* shown;
  };
  // Text that is no number counts as 0, as with "" and "x1", a minus sign is accepted and passed
  // on as -1, and a leading $ marks hexadecimal: $FFF is 4095 and $F is 15.
  const Case cases[] = {{"1040", "17", "flags 1040 17"}, {"", "", "flags 0 0"}, {"x1", "-1", "flags 0 -1"},
                        {"$FFF", "$F", "flags 4095 15"}};
  for (const Case& c : cases) {
    Type(Flags, c.flags);
    Type(FlagsFP, c.flags_fp);
    // Cleared for each case, because a match left from an earlier case would otherwise satisfy the
    // search.
    host_.events.clear();
    Press(cmShowFlags);
    EXPECT_NE(std::find(host_.events.begin(), host_.events.end(), c.shown), host_.events.end()) << c.shown;
    EXPECT_EQ(driver_->Requests().size(), calls);
    EXPECT_EQ(Shown(Command), "13");  // the last result shown again after it
    EXPECT_EQ(Shown(ResultStr), To866("00 Ошибок нет"));
  }
}

TEST(CommonDialogDeclaration, HasTheControlsAndRecordOfItsTable) {
  const auto& decl = StateDialog();
  EXPECT_STREQ(decl.title, "Общие команды");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 25);
  EXPECT_EQ(decl.controls.size(), 65u);
  const galmin::shell::Record record(decl.controls);
  // One capacity per field, in record order. The 3s hold a one-byte number up to 255, the 5s a
  // two-byte one up to 65535, and the last two are the command code and the error text of the
  // bottom line.
  const std::size_t capacities[] = {8, 3, 10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 4, 5, 3, 3,
                                    3, 4, 5, 3, 3, 3, 5, 3, 3, 5, 3, 5, 3, 5, 2, 48};
  // Stops the test on a different count, since the loop below uses the same index for the record
  // and for the table.
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  // The buttons come first, so the focus starts on the status request.
  EXPECT_EQ(decl.controls[0].kind, galmin::shell::Kind::Button);
  EXPECT_EQ(decl.controls[0].command, 147);
}

}  // namespace
}  // namespace galmin_test
