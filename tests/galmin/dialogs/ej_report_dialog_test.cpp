// The control tape reports dialog: its opening values, what each button
// sends (the trailing commas of the shift ranges), its own result display.
#include "dialogs/ej_report_dialog.h"

#include <stdlib.h>

#include <ctime>

#include "galmin/galmin_fixture.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::ej_report;

// Drives the control tape reports dialog on the common fixture, without the table helpers, because
// its bottom line has a format of its own. Opening the dialog fills in defaults: a password taken
// from an environment variable or 99, and today's date for both ends of the range. SetDefaults
// does the same for a date the test chooses, so the expected texts can be fixed. Sent presses a
// button and returns the request it made. The answers have no result fields here, so the typed
// values can be reused from one button to the next.
class EJReportDialogTest : public DialogTest {
 protected:
  // The variable is cleared before the dialog opens, since opening already puts the password into
  // its field and a value from the surrounding environment would change it.
  void SetUp() override {
    ::unsetenv("GALMIN_ADMIN_PASSWORD");
    Open(EJReportDialog());
  }
  // The environment belongs to the whole process, so a password set by one test would otherwise
  // stay for those run after it.
  void TearDown() override { ::unsetenv("GALMIN_ADMIN_PASSWORD"); }
};

TEST_F(EJReportDialogTest, OpensWithTheDefaultsDatedToday) {
  // Day, month and year, in that order. One-digit values are padded to two and the year keeps its
  // last two digits: 5, 3, 2004 gives 05, 03, 04.
  SetDefaults(*dialog_, {5, 3, 2004});
  const std::pair<int, const char*> expected[] = {
      {Password, "99"},  {RepType, "0"},    {Department, "1"}, {NumFirst, "0"},   {NumLast, "0"},
      {DayFirst, "05"},  {MonthFirst, "03"}, {YearFirst, "04"}, {DayLast, "05"},  {MonthLast, "03"},
      {YearLast, "04"},  {DocID, "1"},      {Command, ""},     {ResultStr, ""},
  };
  for (const auto& [field, text] : expected) EXPECT_EQ(Shown(field), text) << field;

  // The year is taken modulo 100, so 2100 shows as 00, a full two digits.
  SetDefaults(*dialog_, {31, 12, 2100});
  EXPECT_EQ(Shown(DayLast), "31");
  EXPECT_EQ(Shown(MonthLast), "12");
  EXPECT_EQ(Shown(YearLast), "00");
}

TEST_F(EJReportDialogTest, OpeningTakesTheDateOfTheDay) {
  // Dated before and after opening, so a midnight between them cannot fail it.
  auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%y", &t);
    return std::string(text);
  };
  const std::string before = today();
  // Opened a second time so that the dialog takes its date between the two readings of the clock;
  // the one from SetUp was opened before the first.
  DialogTest::Open(EJReportDialog());
  const std::string after = today();
  const std::string shown = Shown(DayFirst) + "." + Shown(MonthFirst) + "." + Shown(YearFirst);
  EXPECT_TRUE(shown == before || shown == after) << shown;
  EXPECT_EQ(Shown(DayLast) + "." + Shown(MonthLast) + "." + Shown(YearLast), shown);
}

TEST_F(EJReportDialogTest, TheAdministratorPasswordIsASettingOfTwoDigits) {
  struct Case {
    const char* env;  // nullptr: unset
    const char* password;
  };
  // Exactly two decimal digits are accepted, "00" included. Any other length or character falls
  // back to 99 as a whole: "3a" is not read as 3, nor "300" cut to 30.
  const Case cases[] = {{nullptr, "99"}, {"30", "30"}, {"00", "00"}, {"", "99"},   {"3", "99"},
                        {"300", "99"},   {"3a", "99"},  {" 3", "99"}, {"-1", "99"}, {"1234", "99"}};
  for (const Case& c : cases) {
    if (c.env) {
      ::setenv("GALMIN_ADMIN_PASSWORD", c.env, 1);
    } else {
      ::unsetenv("GALMIN_ADMIN_PASSWORD");
    }
    EXPECT_EQ(DefaultAdminPassword(), c.password) << (c.env ? c.env : "unset");
    // The variable is read again at each call, so the new value shows without reopening the
    // dialog.
    SetDefaults(*dialog_, {1, 1, 2026});
    EXPECT_EQ(Shown(Password), c.password);
  }
}

TEST_F(EJReportDialogTest, WithTheDefaultsTheFirstReportSendsItsTrailingComma) {
  const auto request = Sent(cmEJReport1);
  EXPECT_EQ(request.code, 0xA1);
  // The untouched zeros are sent as values, not left out: "99,0,1,0,0," is 11 characters, 12 with
  // the NUL.
  EXPECT_EQ(Hex(request.params), Hex(std::string("99,0,1,0,0,\0", 12)));
}

TEST_F(EJReportDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  const std::pair<int, const char*> typed[] = {
      {Password, "30"},  {RepType, "1"},    {Department, "2"}, {NumFirst, "10"},  {NumLast, "20"},
      {DayFirst, "05"},  {MonthFirst, "03"}, {YearFirst, "04"}, {DayLast, "06"},  {MonthLast, "07"},
      {YearLast, "08"},  {DocID, "12345678"},
  };
  // Typed once for all the buttons. The texts are nearly all different, so a parameter taken from
  // the wrong field shows in the request.
  for (const auto& [field, text] : typed) Type(field, text);
  struct Case {
    int command;
    std::uint8_t code;
    std::string params;
  };
  // The two ranges by number, A1 and A3, end in a comma before the NUL, while the ranges by date,
  // A0 and A2, do not. A3 and A2 leave out the department. A4 and A6 send the first number and
  // ignore the last.
  const Case cases[] = {
      {126, 0xA1, std::string("30,1,2,10,20,\0", 14)},
      {127, 0xA0, std::string("30,1,2,05,03,04,06,07,08\0", 25)},
      {128, 0xA3, std::string("30,1,10,20,\0", 12)},
      {129, 0xA2, std::string("30,1,05,03,04,06,07,08\0", 23)},
      {130, 0xA4, std::string("30,10\0", 6)},
      {131, 0xA6, std::string("30,10\0", 6)},
      {133, 0xA5, std::string("30,12345678\0", 12)},
      {132, 0xA7, std::string("30\0", 3)},
  };
  for (const Case& c : cases) {
    driver_->Answer(0, "A1,00,1,2,3,4,5,6,7,8,9,10,11,12");  // no answer field is read
    const auto request = Sent(c.command);
    EXPECT_EQ(request.code, c.code) << c.command;
    EXPECT_EQ(Hex(request.params), Hex(c.params)) << c.command;
  }
  // Each answer above carried twelve extra values, as many as there are typed fields, and none of
  // them may have been stored.
  for (const auto& [field, text] : typed) EXPECT_EQ(Shown(field), text) << field;
}

TEST_F(EJReportDialogTest, TheBottomLineShowsCodeHAndTheText) {
  struct Case {
    std::uint8_t al;
    std::string answer;
    const char* command;
    const char* error;  // UTF-8
  };
  // The error code is shown as it came and looked up separately as a byte: 14F keeps its three
  // characters, but its low byte 4F picks the text. A missing or unreadable code picks the text of
  // 00. When the driver call itself fails, the driver's text stands alone, without the h.
  const Case cases[] = {
      {0, "A7,00", "A7", "00h, Ошибок нет"},
      {0, "A1,4F", "A1", "4Fh, Неверный пароль"},
      {0, "A1,07", "A1", "07h, Некорректные параметры в команде для данной"},  // cut to 48
      {0, "A1,4f", "A1", "4fh, Неверный пароль"},
      {0, "A1,14F", "A1", "14Fh, Неверный пароль"},  // taken as a byte
      {0, "A7", "A7", "h, Ошибок нет"},
      {0, "", "", "h, Ошибок нет"},
      {0, "A7,zz", "A7", "zzh, Ошибок нет"},
      {0, "A7A,00", "A7", "00h, Ошибок нет"},
      {1, "", "", "eBad: Нет связи"},
      {3, "", "", "eComBusy: Не могу открыть Сом-порт"},
  };
  for (const Case& c : cases) {
    // Filler text, so that an expected empty command field proves it was cleared and not just left
    // alone.
    Type(Command, "XX");
    driver_->Answer(c.al, c.answer);
    Press(cmEJStopReport);
    EXPECT_EQ(Shown(Command), c.command) << c.answer;
    EXPECT_EQ(Shown(ResultStr), To866(c.error)) << c.answer;
    EXPECT_EQ(Shown(Password), "99");
  }
}

TEST(EJReportDialogDeclaration, HasTheControlsAndRecordOfItsTable) {
  const auto& decl = EJReportDialog();
  EXPECT_STREQ(decl.title, "Отчеты ЭКЛЗ");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 21);
  ASSERT_EQ(decl.controls.size(), 32u);
  const galmin::shell::Record record(decl.controls);
  // The 2s of the date parts match the two-digit defaults, and the 48 at the end is the width to
  // which long error texts are cut.
  const std::size_t capacities[] = {8, 1, 2, 4, 4, 2, 2, 2, 2, 2, 2, 8, 2, 48};
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  EXPECT_EQ(decl.controls[1].kind, galmin::shell::Kind::Input);  // the password line takes the focus
  // Captions stored with Latin p's inside Russian words.
  int latin_p = 0;
  // Cyrillic letters have no byte in the ASCII range, neither in UTF-8 nor in code page 866, so
  // the search finds just the Latin letter. It counts captions, not letters.
  for (const auto& c : decl.controls) latin_p += static_cast<int>(std::string(c.text).find('p') != std::string::npos);
  EXPECT_EQ(latin_p, 6);
}

}  // namespace
}  // namespace galmin_test
