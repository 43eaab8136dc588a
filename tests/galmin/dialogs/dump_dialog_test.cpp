// The dumps and registers dialog: what each button sends, where the answers
// go, a data block in four lines of hexadecimal bytes.
#include "dialogs/dump_dialog.h"

#include "galmin/dialogs/dialog_cases.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::dump;

// Drives the dumps and registers dialog with queued driver answers and reads back the requests and
// fields. What the buttons send and the plain answers they fill are tables run by ExpectSends and
// ExpectFills of the base class, which retype the parameters before each case. The data block
// needs its own path: AnswerBlock builds the answer, the button stores the bytes, and Lines
// collects the four display fields for one comparison. InsDot, which turns up to eight bytes into
// one such line and takes them off the block, is also tested alone.
class DumpDialogTest : public DialogCaseTest {
 protected:
  void SetUp() override { Open(DumpDialog()); }
  void TypeParameters() override {
    Type(Password, "30");
    Type(DeviceType, "4");
    Type(NReg, "121");
    Type(RequestType, "1");
  }
  // A data block answer for unit 4, block 17, with these byte fields.
  void AnswerBlock(const std::vector<std::string>& bytes) {
    std::string answer = "02,00,4,17";
    // Each byte brings its own comma, so an empty list ends the answer after the block number: the
    // byte fields are then absent, not present and empty.
    for (const std::string& b : bytes) answer += "," + b;
    driver_->Answer(0, answer);
  }
  // Returned in display order, so a byte that lands on the wrong line shows up in a single
  // comparison.
  std::vector<std::string> Lines() const { return {Shown(Data1), Shown(Data2), Shown(Data3), Shown(Data4)}; }
};

// The lengths count the closing NUL: "30,121" is 6 characters and 7 bytes. All four parameters are
// typed before every press, so a button that sends just the password also proves that it leaves
// the others out.
TEST_F(DumpDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  const SendCase cases[] = {
      {550, 0x01, std::string("30,4\0", 5)},
      {551, 0x02, std::string("30\0", 3)},
      {552, 0x03, std::string("30\0", 3)},
      {553, 0x1A, std::string("30,121\0", 7)},
      {554, 0x1B, std::string("30,121\0", 7)},
      {555, 0x2C, std::string("30\0", 3)},
      {556, 0x61, std::string("\0", 1)},  // whatever the password holds
      {557, 0x62, std::string("30,1\0", 5)},
      {558, 0x63, std::string("30\0", 3)},
  };
  ExpectSends(cases);
}

// An empty field list is a check too: the 5 in the answers to cmDataInterrupt and cmInitFP must
// not reach any field, because the base class compares every field above the bottom line with its
// earlier text.
TEST_F(DumpDialogTest, AnswersFillTheirFieldsAndShortAnswersEmptyThem) {
  const FillCase cases[] = {
      {cmGetDump, "01,00,120", {{NBlocks, "120"}}},
      {cmDataInterrupt, "03,00,5", {}},
      {cmInitFP, "61,00,5", {}},
      // Numbers at the largest value of their size (one byte 255, two 65535) keep every digit.
      {cmGetData, "02,00,255,65535", {{DeviceType, "255"}, {NBlock, "65535"}}},
      {cmGetMoneyReg, "1A,00,255,123456789012345", {{NOper, "255"}, {DataReg, "123456789012345"}}},
      {cmGetOperReg, "1B,00,4,65535", {{NOper, "4"}, {DataReg, "65535"}}},
      {cmPrintOperReg, "2C,00,5", {{NOper, "5"}}},
      // The operator first, then the sales total and the three others around the request type.
      {cmGetSumFP,
       "62,00,6,12345678901234567890,111,222,333",
       {{NOper, "6"}, {SumSale, "12345678901234567890"}, {SumBuy, "111"}, {SumReturnSale, "222"}, {SumReturnBuy, "333"}}},
      {cmGetLastRecDate,
       "63,00,255,255,255,255,255",
       {{NOper, "255"}, {LastRecordType, "255"}, {Day, "255"}, {Month, "255"}, {Year, "255"}}},
  };
  // Each case runs twice, first with its full answer and then with the same command code followed
  // by 4F, which must empty the listed fields and leave the others alone.
  ExpectFills(cases);
}

// Two commas in a row are an empty field, not a missing one: the totals after it keep their
// places, so 222 stays with SumReturnSale and does not move up to SumBuy.
TEST_F(DumpDialogTest, AnEmptyTotalOfTheSumsAnswerLeavesItsLineEmpty) {
  driver_->Answer(0, "62,00,6,500,,222,333");
  Press(cmGetSumFP);
  EXPECT_EQ(Shown(SumSale), "500");
  EXPECT_EQ(Shown(SumBuy), "");
  EXPECT_EQ(Shown(SumReturnSale), "222");
  EXPECT_EQ(Shown(SumReturnBuy), "333");
}

TEST(InsDot, FormatsAndRemovesTheFirstEightBytes) {
  // Nine bytes, one more than a call takes, so the first call must leave 0xAB behind for the
  // second. Bytes below 16 keep two digits, as in 0A.
  DataBlock block = {0, 1, 2, 10, 15, 16, 127, 255, 0xAB};
  EXPECT_EQ(InsDot(block), "00,01,02,0A,0F,10,7F,FF");
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(InsDot(block), "AB");
  // The block is passed by reference and used up, which is how successive calls yield successive
  // lines. An empty block gives an empty line.
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(InsDot(block), "");
  DataBlock unreadable = {std::nullopt, 7};
  EXPECT_EQ(InsDot(unreadable), "??,07");
}

TEST_F(DumpDialogTest, ADataBlockFillsTheFourLinesInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> bytes;
    std::vector<std::string> lines;
  };
  std::vector<std::string> counting, all_ff(32, "255"), longer;
  // The multiples of 8 from 0 to 248 are all different, so a swapped or repeated byte or line is
  // seen. They print as 00 up to F8.
  for (int i = 0; i < 32; ++i) counting.push_back(std::to_string(i * 8));
  longer = counting;
  longer.push_back("1");
  const std::vector<std::string> counted = {"00,08,10,18,20,28,30,38", "40,48,50,58,60,68,70,78",
                                            "80,88,90,98,A0,A8,B0,B8", "C0,C8,D0,D8,E0,E8,F0,F8"};
  const Case cases[] = {
      {"32 bytes", counting, counted},
      {"all 255", all_ff, std::vector<std::string>(4, "FF,FF,FF,FF,FF,FF,FF,FF")},
      {"a 33rd field is not a byte of the block", longer, counted},
      {"10 bytes", {"0", "1", "2", "10", "15", "16", "127", "255", "9", "200"},
       {"00,01,02,0A,0F,10,7F,FF", "09,C8", "", ""}},
      {"not numbers 0..255", {"256", "x", "", "-1", "1a", "007", " 5", "99999999999"},
       {"??,??,??,??,??,07,??,??", "", "", ""}},
      {"none", {}, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    // Old text in the third line must be replaced even when the answer has too few bytes to reach
    // it, as with 10 bytes or none.
    Type(Data3, "typed");
    AnswerBlock(c.bytes);
    Press(cmGetData);
    EXPECT_EQ(Shown(DeviceType), "4") << c.what;
    EXPECT_EQ(Shown(NBlock), "17") << c.what;
    EXPECT_EQ(Lines(), c.lines) << c.what;
  }
}

TEST_F(DumpDialogTest, AnErrorAnswerToTheDataRequestEmptiesTheBlock) {
  AnswerBlock(std::vector<std::string>(32, "1"));
  Press(cmGetData);
  // Without a filled block first, the check for empty lines below would pass without proving
  // anything.
  ASSERT_EQ(Shown(Data4), "01,01,01,01,01,01,01,01");
  driver_->Answer(0, "02,4F");
  Press(cmGetData);
  EXPECT_EQ(Lines(), std::vector<std::string>(4, ""));
  EXPECT_EQ(Shown(DeviceType), "");
  // A link failure leaves the block shown.
  AnswerBlock(std::vector<std::string>(32, "1"));
  // The block is filled again, because the error answer has just emptied it and a kept block could
  // not be told from an empty one.
  Press(cmGetData);
  driver_->Answer(1, "");
  Press(cmGetData);
  EXPECT_EQ(Shown(Data4), "01,01,01,01,01,01,01,01");
}

TEST(DumpDialogDeclaration, HasTheRecordOfItsTable) {
  const auto& decl = DumpDialog();
  EXPECT_STREQ(decl.title, "Дампы и все такое");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 25);
  EXPECT_EQ(decl.controls.size(), 50u);
  const galmin::shell::Record record(decl.controls);
  // The four 23s are the lines of the data block: eight bytes of two digits and the seven commas
  // between them.
  const std::size_t capacities[] = {8, 3, 3, 5, 5, 23, 23, 23, 23, 3, 15, 20, 15, 1, 15, 15, 3, 3, 3, 3, 2, 48};
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  EXPECT_EQ(decl.controls[0].kind, galmin::shell::Kind::Button);
  EXPECT_EQ(decl.controls[0].command, 550);
}

}  // namespace
}  // namespace galmin_test
