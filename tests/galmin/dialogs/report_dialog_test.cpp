// The fiscal reports dialog on the pattern: what each button sends (the
// literal report types, the date ranges' trailing comma), which fields its
// answer fills (the password from the fiscalization parameters included).
#include "dialogs/report_dialog.h"

#include "galmin/dialogs/dialog_cases.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::report;

// A distinct value in every input field, so an order mistake shows.
const std::vector<std::pair<int, std::string>> kTyped = {
    {Password, "30"},      {NewPassword, "31"}, {NumFirst, "1"},        {NumLast, "10"},
    {DayFirst, "01"},      {MonthFirst, "02"},  {YearFirst, "03"},      {DayLast, "31"},
    {MonthLast, "12"},     {YearLast, "04"},    {INN, "770123456789"},  {RNM, "1234567890"},
    {NFisc, "2"},          {NOstFisc, "14"},    {NLastSmena, "41"},     {FactoryNumber, "12345678"},
};

// Every test gets a freshly opened dialog with a fake driver behind it. Typed text goes straight
// into the host's screen record, a press runs the command to its end, and the outcome is read from
// the driver's last request or from the screen.
class ReportDialogTest : public DialogCaseTest {
 protected:
  void SetUp() override { Open(ReportDialog()); }
  void TypeParameters() override {
    for (const auto& [field, text] : kTyped) Type(field, text);
  }
};

TEST_F(ReportDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  // The explicit lengths keep the closing NUL, which a plain literal would lose: "30,2" is four
  // characters, so 5. Commands 126 and 128 share code 0x66, and 127 and 129 share 0x67; only the
  // literal after the password, 1 for full or 0 for short, tells them apart. Date ranges end in a
  // comma, shift ranges do not.
  const SendCase cases[] = {
      {124, 0x65, std::string("30,31,1234567890,770123456789\0", 30)},
      {500, 0x69, std::string("30,2\0", 5)},
      {125, 0x64, std::string("30\0", 3)},
      {126, 0x66, std::string("30,1,01,02,03,31,12,04,\0", 24)},
      {127, 0x67, std::string("30,1,1,10\0", 10)},
      {128, 0x66, std::string("30,0,01,02,03,31,12,04,\0", 24)},
      {129, 0x67, std::string("30,0,1,10\0", 10)},
      {501, 0x68, std::string("30\0", 3)},
      {123, 0x60, std::string("30,12345678\0", 12)},
  };
  ExpectSends(cases);
}

TEST_F(ReportDialogTest, EmptyRangeFieldsGoAsEmptyFields) {
  Type(Password, "30");
  Press(cmFullReportDate);
  // Six empty dates after "30,1" leave six separating commas and the trailing one: 4 + 7
  // characters and the NUL make 12.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("30,1,,,,,,,\0", 12)));
  Press(cmShortReportSmena);
  // Two empty shift numbers and no trailing comma: 4 + 2 characters and the NUL make 7.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("30,0,,\0", 7)));
}

TEST_F(ReportDialogTest, EachAnswerFillsItsFieldsAndAShortOneEmptiesThem) {
  // Shared by the range query and the four range reports, whose answers have one layout: six date
  // parts, then the two shift numbers.
  const std::vector<std::pair<int, std::string>> range = {
      {DayFirst, "05"}, {MonthFirst, "06"}, {YearFirst, "07"}, {DayLast, "20"},
      {MonthLast, "11"}, {YearLast, "08"}, {NumFirst, "3"},    {NumLast, "40"},
  };
  // In an answer the first field is the command code, the second the error code, and the values to
  // distribute start at the third. The order differs by code: 0x69 gives the RNM before the INN.
  const FillCase cases[] = {
      {cmFiscalization, "65,00,2,13,42,05,06,07",
       {{NFisc, "2"}, {NOstFisc, "13"}, {NLastSmena, "42"}, {DayFirst, "05"}, {MonthFirst, "06"}, {YearFirst, "07"}}},
      {cmGetParams, "69,00,29,9876543210,771234567890,43,08,09,10",
       {{Password, "29"}, {RNM, "9876543210"}, {INN, "771234567890"}, {NLastSmena, "43"}, {DayFirst, "08"},
        {MonthFirst, "09"}, {YearFirst, "10"}}},
      {cmGetRange, "64,00,05,06,07,20,11,08,3,40", range},
      {cmFullReportDate, "66,00,05,06,07,20,11,08,3,40", range},
      {cmFullReportSmena, "67,00,05,06,07,20,11,08,3,40", range},
      {cmShortReportDate, "66,00,05,06,07,20,11,08,3,40", range},
      {cmShortReportSmena, "67,00,05,06,07,20,11,08,3,40", range},
      {cmReportInt, "68,00,1,2,3", {}},         // nothing but the bottom line
      {cmSetFactoryNumber, "60,00,1,2,3", {}},
  };
  ExpectFills(cases);
}

TEST_F(ReportDialogTest, ARangeReadStandsForTheNextReport) {
  Type(Password, "30");
  driver_->Answer(0, "64,00,1,2,3,24,12,26,1,41");
  Press(cmGetRange);
  // Set before the press, since the request is answered within it. It repeats the same range, so
  // this answer leaves the fields as the range query filled them.
  driver_->Answer(0, "66,00,1,2,3,24,12,26,1,41");
  Press(cmShortReportDate);
  // Nobody typed these dates: they come from the answer to the range query, without leading zeros
  // because the driver sent none.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("30,0,1,2,3,24,12,26,\0", 21)));
  Press(cmFullReportSmena);
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("30,1,1,41\0", 10)));
}

TEST_F(ReportDialogTest, AnswerNumbersKeepEveryDigitOfTheirSize) {
  // The parameters: a four-byte password, a five-byte RNM, a six-byte INN,
  // a two-byte shift and one-byte dates, each at its largest value.
  driver_->Answer(0, "69,00,4294967295,1099511627775,281474976710655,65535,255,255,255");
  Press(cmGetParams);
  // Ten digits, the full capacity of the field; a field one character shorter would drop the last
  // digit.
  EXPECT_EQ(Shown(Password), "4294967295");
  EXPECT_EQ(Shown(RNM), "1099511627775");
  EXPECT_EQ(Shown(INN), "281474976710655");
  EXPECT_EQ(Shown(NLastSmena), "65535");
  EXPECT_EQ(Shown(DayFirst), "255");
  EXPECT_EQ(Shown(YearFirst), "255");
  // A range: one-byte dates, two-byte shift numbers.
  driver_->Answer(0, "64,00,255,255,255,255,255,255,65535,65535");
  Press(cmGetRange);
  for (const int f : {DayFirst, MonthFirst, YearFirst, DayLast, MonthLast, YearLast}) EXPECT_EQ(Shown(f), "255") << f;
  EXPECT_EQ(Shown(NumFirst), "65535");
  EXPECT_EQ(Shown(NumLast), "65535");
  // A fiscalization: one-byte counts, a two-byte shift.
  driver_->Answer(0, "65,00,255,255,65535,255,255,255");
  Press(cmFiscalization);
  EXPECT_EQ(Shown(NFisc), "255");
  EXPECT_EQ(Shown(NOstFisc), "255");
  EXPECT_EQ(Shown(NLastSmena), "65535");
}

TEST(ReportDialogDeclaration, HasTheControlsAndRecordOfItsTable) {
  const auto& decl = ReportDialog();
  EXPECT_STREQ(decl.title, "Фискальные отчеты и запросы");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 25);
  // Nine buttons and eighteen input lines; the other fourteen controls are neither.
  EXPECT_EQ(decl.controls.size(), 9u + 14u + 18u);
  const galmin::shell::Record record(decl.controls);
  // One entry for each input line, in the order of kTyped, with the two bottom fields of 2 and 48
  // characters last.
  const std::size_t capacities[] = {10, 8, 5, 5, 3, 3, 3, 3, 3, 3, 15, 13, 3, 3, 5, 8, 2, 48};
  // A mismatch ends the test here, so the loop below asks only for fields that exist.
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) {
    EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  }
  // Nine buttons first, so the focus starts on "Фискализация".
  const int order[] = {124, 500, 125, 126, 127, 128, 129, 501, 123};
  // The commands follow the screen order, not the numeric one: 500 stands second and 123 last.
  for (std::size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(decl.controls[i].kind, galmin::shell::Kind::Button) << i;
    EXPECT_EQ(decl.controls[i].command, order[i]) << i;
  }
  EXPECT_STREQ(decl.controls[0].text, "Фискализация");
  // "Cokp." is Latin in both short-report captions.
  EXPECT_STREQ(decl.controls[5].text, "Cokp. фиск. отчет по диап. дат");
  EXPECT_STREQ(decl.controls[6].text, "Cokp. фиск. отчет по диап. смен");
}

}  // namespace
}  // namespace galmin_test
