// The sales dialog on the pattern: what each button sends, which fields its
// answer fills, and the order of the record.
#include "dialogs/sale_dialog.h"

#include <cstring>

#include "galmin/dialogs/dialog_cases.h"

namespace galmin_test {
namespace {

using namespace galmin::dialogs::sale;

// A distinct value in every input field, so an order mistake shows.
const std::vector<std::pair<int, std::string>> kTyped = {
    {Password, "30"},   {Noper, "09"},    {NCurrentDoc, "77"}, {Text, "Хлеб"},    {CutType, "0"},
    {Tax1, "1"},        {Cost, "150"},    {Tax2, "2"},         {Quantity, "6"},   {Tax3, "3"},
    {Department, "7"},  {Tax4, "4"},      {Discount, "10"},    {Sum1, "100"},     {SumDiscount, "15"},
    {Sum2, "200"},      {SumCash, "500"}, {Sum3, "300"},       {Sum4, "400"},     {SumCharge, "88"},
};

// Opens the sales dialog over a fake driver for each test. The fields that only answers fill
// (Noper, NCurrentDoc, SumCharge) are typed as well, with values found in no expected request, so
// sending one of them by mistake would show.
class SaleDialogTest : public DialogCaseTest {
 protected:
  void SetUp() override { Open(SaleDialog()); }
  void TypeParameters() override {
    for (const auto& [field, text] : kTyped) Type(field, text);
  }
};

TEST_F(SaleDialogTest, EveryButtonSendsItsCodeAndParameterString) {
  // Password, quantity, cost, department, four taxes, text. Quantity goes before cost although the
  // record holds cost first, hence 6 before 150. The NUL is appended separately, so the UTF-8
  // length of the Cyrillic text need not be counted.
  const std::string registration = std::string("30,6,150,7,1,2,3,4,Хлеб") + '\0';
  // The sum here is SumDiscount (15). The Discount field (10) goes only into the closing of the
  // receipt, command 109.
  const std::string discount = std::string("30,15,1,2,3,4,Хлеб") + '\0';
  const SendCase cases[] = {
      {100, 0x80, registration},
      {101, 0x81, registration},
      {102, 0x82, registration},
      {103, 0x83, registration},
      {104, 0x84, registration},
      {105, 0x86, discount},
      {106, 0x87, discount},
      {107, 0x8A, discount},
      {108, 0x8B, discount},
      {109, 0x85, std::string("30,100,200,300,400,10,1,2,3,4,Хлеб") + '\0'},
      {110, 0x25, std::string("30,0\0", 5)},
      {112, 0x50, std::string("30,500\0", 7)},
      {113, 0x51, std::string("30,500\0", 7)},
      {114, 0x88, std::string("30\0", 3)},  // the password alone, whatever else is typed
      {115, 0x89, std::string("30\0", 3)},
  };
  ExpectSends(cases);
}

TEST_F(SaleDialogTest, EmptyFieldsGoAsEmptyFieldsBetweenTheCommas) {
  Type(Password, "30");
  Press(cmDiscount);
  // Seven parameters (password, sum, four taxes, text) make six commas: 2 + 6 characters and the
  // NUL are 9.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("30,,,,,,\0", 9)));
  Press(cmCloseCheck);
  // Eleven parameters (password, four sums, discount, four taxes, text) make ten commas: 2 + 10
  // characters and the NUL are 13.
  EXPECT_EQ(Hex(LastRequest().params), Hex(std::string("30,,,,,,,,,,\0", 13)));
}

TEST_F(SaleDialogTest, EachAnswerFillsItsFieldsAndAShortOneEmptiesThem) {
  // Every answer here brings the operator as its first value, and a different one in each case, so
  // a value left from the previous button cannot pass. A second value goes to the change or to the
  // document number, depending on the code.
  const FillCase cases[] = {
      {cmSale, "80,00,01", {{Noper, "01"}}},
      {cmBuy, "81,00,02", {{Noper, "02"}}},
      {cmReturnSale, "82,00,03", {{Noper, "03"}}},
      {cmReturnBuy, "83,00,04", {{Noper, "04"}}},
      {cmStorno, "84,00,05", {{Noper, "05"}}},
      {cmDiscount, "86,00,06", {{Noper, "06"}}},
      {cmCharge, "87,00,07", {{Noper, "07"}}},
      {cmReturnDiscount, "8A,00,08", {{Noper, "08"}}},
      {cmReturnCharge, "8B,00,10", {{Noper, "10"}}},
      {cmCloseCheck, "85,00,30,1250", {{Noper, "30"}, {SumCharge, "1250"}}},
      {cmCutCheck1, "25,00,11", {{Noper, "11"}}},
      {cmCashIn, "50,00,12,345", {{Noper, "12"}, {NCurrentDoc, "345"}}},
      {cmCashOut, "51,00,13,346", {{Noper, "13"}, {NCurrentDoc, "346"}}},
      {cmAnnul, "88,00,14", {{Noper, "14"}}},
      {cmSubCheck, "89,00,15,4500", {{Noper, "15"}, {SumCharge, "4500"}}},
  };
  ExpectFills(cases);
}

TEST_F(SaleDialogTest, AReceiptCycleKeepsTheChangeAndTheOperator) {
  // Puts 88 into the change field first, so the 450 below must come from an answer.
  TypeParameters();
  driver_->Answer(0, "80,00,30");
  Press(cmSale);
  driver_->Answer(0, "89,00,30,450");
  Press(cmSubCheck);
  // The subtotal is shown in the same field as the change, and closing the receipt then replaces
  // it.
  EXPECT_EQ(Shown(SumCharge), "450");
  driver_->Answer(0, "85,00,30,50");
  Press(cmCloseCheck);
  EXPECT_EQ(Shown(Noper), "30");
  EXPECT_EQ(Shown(SumCharge), "50");
  driver_->Answer(0, "85,00,30");  // no change field: the old change goes
  Press(cmCloseCheck);
  EXPECT_EQ(Shown(SumCharge), "");
  // The answer before emptied the field; it needs a value again to show that a failure leaves it
  // alone.
  Type(SumCharge, "50");
  // A driver failure changes nothing but the bottom line.
  driver_->Answer(1, "");
  Press(cmCloseCheck);
  // A failed call has no answer to take a code from, so the code field is emptied.
  EXPECT_EQ(Shown(Command), "");
  EXPECT_EQ(Shown(ResultStr), To866("eBad: Нет связи"));
  EXPECT_EQ(Shown(SumCharge), "50");
}

TEST_F(SaleDialogTest, AnswerNumbersKeepEveryDigitOfTheirSizeAndNoMore) {
  // A one-byte operator, a five-byte change, a two-byte document number.
  driver_->Answer(0, "85,00,255,10995116277750");
  Press(cmCloseCheck);
  EXPECT_EQ(Shown(Noper), "255");
  // The answer has 14 digits and the field holds 13, so the last 0 is cut, leaving 2^40 - 1, the
  // largest five-byte number.
  EXPECT_EQ(Shown(SumCharge), "1099511627775");
  driver_->Answer(0, "50,00,1,655350");
  Press(cmCashIn);
  // Cut from six digits to the five of the field.
  EXPECT_EQ(Shown(NCurrentDoc), "65535");
}

TEST(SaleDialogDeclaration, HasTheControlsAndRecordOfItsTable) {
  const auto& decl = SaleDialog();
  EXPECT_STREQ(decl.title, "Продажи");
  EXPECT_EQ(decl.bounds.right, 80);
  EXPECT_EQ(decl.bounds.bottom, 25);
  // Fifteen buttons and twenty-two input lines; the other twenty-three controls are neither.
  EXPECT_EQ(decl.controls.size(), 15u + 23u + 22u);
  const galmin::shell::Record record(decl.controls);
  // In the order of kTyped, followed by the code and error fields of the bottom line. The
  // positions matter because fields are addressed by index: two entries swapped in the declaration
  // would send one value in place of another.
  const std::size_t capacities[] = {8, 3, 5, 40, 1, 1, 13, 1, 13, 1, 2, 1, 4, 13, 13, 13, 13, 13, 13, 13, 2, 48};
  // Stops the test on a different count, before the loop indexes the record.
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) {
    EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]) << i;
  }
  // Fifteen buttons first, row by row, so the focus starts on "Продажа".
  const int order[] = {100, 102, 101, 103, 104, 105, 107, 106, 108, 112, 113, 110, 115, 114, 109};
  // Discounts and surcharges alternate here (105, 107, 106, 108), so the row order differs from
  // the command numbers.
  for (std::size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(decl.controls[i].kind, galmin::shell::Kind::Button) << i;
    EXPECT_EQ(decl.controls[i].command, order[i]) << i;
  }
  EXPECT_STREQ(decl.controls[0].text, "Продажа");
  // The receipt discount's caption starts with a Latin C.
  bool latin_c = false;
  // The whole declaration is searched, so the caption may stand on any control. The comparison is
  // by bytes, and a Cyrillic first letter would not match.
  for (const auto& c : decl.controls) latin_c = latin_c || std::strcmp(c.text, "Cкид/надб на чек") == 0;
  EXPECT_TRUE(latin_c);
}

}  // namespace
}  // namespace galmin_test
