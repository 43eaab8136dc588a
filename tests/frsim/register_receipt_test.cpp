// A shift from first receipt to daily report with clearing, read off the paper.
#include "register_fixture.h"

namespace frsim::test {
namespace {

class RegisterReceiptTest : public RegisterPaperTest {
 protected:
  static std::uint64_t Change(const Bytes& close) {
    std::uint64_t value = 0;
    for (int i = 0; i < 5; ++i) value |= static_cast<std::uint64_t>(close[static_cast<std::size_t>(3 + i)]) << (8 * i);
    return value;
  }
  std::uint64_t MoneyRegister(int index) {
    const Bytes answer = Ok(Frame(0x1A, {{kCashier, 4}, {static_cast<std::uint64_t>(index), 1}}));
    std::uint64_t value = 0;
    for (int i = 0; i < 6; ++i) value |= static_cast<std::uint64_t>(answer[static_cast<std::size_t>(3 + i)]) << (8 * i);
    return value;
  }
};

TEST_F(RegisterReceiptTest, ShiftWithSalesDiscountChangeAndReports) {
  Ok(Frame(0x50, {{kCashier, 4}, {100000, 5}}));                   // cash in 1000.00: opens the shift
  Ok(Sale(kCashier, 2000, 4550, 1, "MILK"));              // 2 x 45.50
  Ok(Sale(kCashier, 1500, 10000, 2, "CHEESE", 0x80, 1));  // 1.5 x 100.00, tax 1 (18%)
  Ok(Frame(0x86, {{kCashier, 4}, {1000, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}}));  // discount 10.00
  EXPECT_EQ(Ok(Password(0x89, kCashier)), (Bytes{0x89, 0, 1, 0x3C, 0x5A, 0, 0, 0}));      // subtotal 231.00
  const Bytes close = Ok(Close(kCashier, 30000, 1000));  // 300.00 cash + 10.00 by card
  EXPECT_EQ(Change(close), 7900u);                       // 310.00 - 231.00

  const std::string receipt = ReceiptTape();
  for (const char* expected : {"MILK", "2.000 X 45.50", "=91.00", "CHEESE", "1.500 X 100.00", "=150.00",
                               "СКИДКА", "=10.00", "И Т О Г", "= 2 3 1 . 0 0", "НАЛИЧНЫМИ", "=300.00",
                               "ПЛАТ. КАРТОЙ", "СДАЧА", "=79.00", "НДС 18%", "=22.88", "ПРОДАЖА", "№0002"})
    EXPECT_NE(receipt.find(expected), std::string::npos) << "missing «" << expected << "» in\n" << receipt;
  // The sale's lines come in the order they were made.
  EXPECT_LT(receipt.find("MILK"), receipt.find("CHEESE"));
  EXPECT_LT(receipt.find("CHEESE"), receipt.find("СДАЧА"));
  EXPECT_NE(ControlTape().find("СДАЧА"), std::string::npos);

  EXPECT_EQ(MoneyRegister(0), 9100u);   // sales in department 1
  EXPECT_EQ(MoneyRegister(1), 15000u);  // sales in department 2
  // Cash: 1000.00 in, plus 300.00 paid less 79.00 change.
  EXPECT_EQ(MoneyRegister(128), 100000u + 30000u - 7900u);

  const Bytes x = Ok(Password(0x40, kCashier));
  EXPECT_EQ(x, (Bytes{0x40, 0, 1, 1, 0}));  // shift 1 stays open
  const Bytes z = Ok(Password(0x41, kAdmin));
  EXPECT_EQ(z, (Bytes{0x41, 0, 30, 1, 0}));  // shift 1 closed
  const std::string reports = ReceiptTape().substr(receipt.size());
  EXPECT_NE(reports.find("ОТЧЕТ БЕЗ ГАШЕНИЯ"), std::string::npos) << reports;
  EXPECT_NE(reports.find("ОТЧЕТ С ГАШЕНИЕМ"), std::string::npos) << reports;
  EXPECT_NE(reports.find("=231.00"), std::string::npos) << reports;
  EXPECT_NE(reports.find("С М Е Н А   З А К Р Ы Т А"), std::string::npos) << reports;

  EXPECT_EQ(MoneyRegister(0), 0u);  // cleared by the report
  EXPECT_EQ(MoneyRegister(131), 23100u);
  EXPECT_EQ(Error(Password(0x41, kAdmin)), 0x16);  // no shift open any more
  const Bytes x2 = Ok(Password(0x40, kCashier));
  EXPECT_EQ(x2[3], 2);  // the next shift has number 2

  // Without decimal places the same sums print in kopecks.
  Ok(Frame(0x20, {{kAdmin, 4}, {0, 1}}));
  const std::size_t printed = ReceiptTape().size();
  Ok(Sale(kCashier, 1000, 4550));
  EXPECT_NE(ReceiptTape().find("=4550", printed), std::string::npos) << ReceiptTape().substr(printed);
}

TEST_F(RegisterReceiptTest, LinesGoToTheTapesTheFlagChooses) {
  Ok(Frame(0x17, {{kCashier, 4}, {1, 1}, {"ONLY CONTROL", 40}}));
  Ok(Frame(0x17, {{kCashier, 4}, {2, 1}, {"ONLY RECEIPT", 40}}));
  Ok(Frame(0x12, {{kCashier, 4}, {3, 1}, {"BOTH", 20}}));
  EXPECT_EQ(ReceiptTape(), "ONLY RECEIPT\nB O T H\n");
  EXPECT_EQ(ControlTape(), "ONLY CONTROL\nB O T H\n");
  // Code page 1251 text reaches the paper as UTF-8.
  Ok(Frame(0x17, {{kCashier, 4}, {2, 1}, {"\xCA\xE0\xF1\xF1\xE0 \xB9 1", 40}}));
  EXPECT_NE(ReceiptTape().find("Касса № 1"), std::string::npos) << ReceiptTape();
  EXPECT_EQ(Error(Frame(0x17, {{kCashier, 4}, {0, 1}, {"NOWHERE", 40}})), 0x33);
}

TEST_F(RegisterReceiptTest, UnderlinedLinesAreUnderlinedWhereTheyArePrinted) {
  // 0x95: tapes, font, alignment, underline; a bold line of 21 letters or more is wider than the paper.
  struct Case {
    int font, alignment;
    const char* text;
    const char* line;
    const char* underline;
  };
  const Case cases[] = {
      {0, 0, "LEFT", "LEFT", "____"},
      {0, 1, "MID", "                  MID", "                  ___"},
      {0, 2, "RIGHT", "                                   RIGHT", "                                   _____"},
      {1, 1, "ABCDEFGHIJKLMNOPQRSTU", "A B C D E F G H I J K L M N O P Q R S T ", "________________________________________"},
  };
  for (const Case& c : cases) {
    const std::size_t printed = ReceiptTape().size();
    Ok(Frame(0x95, {{kCashier, 4}, {2, 1}, {static_cast<std::uint64_t>(c.font), 1},
                    {static_cast<std::uint64_t>(c.alignment), 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {c.text, 40}}));
    EXPECT_EQ(ReceiptTape().substr(printed), std::string(c.line) + "\n" + c.underline + "\n") << c.text;
  }
}

TEST_F(RegisterReceiptTest, RefusedOperationsChangeNothing) {
  Ok(Sale(kCashier, 1000, 5000));  // 50.00
  struct Refusal {
    Bytes frame;
    std::uint8_t error;
  };
  const Refusal refusals[] = {
      {Close(kCashier, 4999), 0x45},                                      // paid less than the total
      {Close(kCashier, 0, 5001), 0x4D},                                   // card more than the total
      {Frame(0x86, {{kCashier, 4}, {5001, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}}), 0x5A},  // discount too big
      {Frame(0x8A, {{kCashier, 4}, {1, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}}), 0x8D},     // no discount yet
      {Sale(kCashier, 1000, 100, 1, "", 0x81), 0x49},                      // a purchase into a sale receipt
      {Sale(kCashier, 1000, 6000, 1, "", 0x84), 0x65},                     // storno beyond the department
      {Sale(kCashier, 1000, 100, 17), 0x63},                               // no department 17
      {Sale(kCashier, 0, 100), 0x33},                                      // no quantity
      {Sale(kCashier, 1, 1), 0x33},                                        // 0.001 x 0.01 rounds to 0.00
      {Sale(kCashier, 1000, 0), 0x33},                                     // nothing to sell
      {Sale(2, 1000, 100), 0x59},                                          // another cashier's receipt
      {Password(0x40, kCashier), 0x4A},                                    // no report inside a receipt
      {Frame(0x50, {{kCashier, 4}, {100, 5}}), 0x4A},
  };
  const std::string before = ReceiptTape();
  for (const Refusal& r : refusals) EXPECT_EQ(Error(r.frame), r.error) << Hex(r.frame);
  EXPECT_EQ(ReceiptTape(), before);  // nothing printed by a refused command
  EXPECT_EQ(Ok(Password(0x89, kCashier)), (Bytes{0x89, 0, 1, 0x88, 0x13, 0, 0, 0}));  // still 50.00

  // A purchase pays out cash the drawer does not hold.
  Ok(Password(0x88, kCashier));  // annul the sale
  EXPECT_NE(ReceiptTape().find("Ч Е К   А Н Н У Л И Р О В А Н"), std::string::npos);
  Ok(Sale(kCashier, 1000, 5000, 1, "", 0x81));
  EXPECT_EQ(Error(Close(kCashier, 5000)), 0x46);
  EXPECT_EQ(Error(Frame(0x51, {{kCashier, 4}, {1, 5}})), 0x4A);
}

TEST_F(RegisterReceiptTest, ShiftOlderThanADayTakesNoReceipts) {
  Ok(Sale(kCashier, 1000, 100));
  Ok(Close(kCashier, 100));
  now_ += 24 * 3600 + 1;
  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0x4E);
  EXPECT_EQ(Error(Frame(0x50, {{kCashier, 4}, {100, 5}})), 0x4E);
  EXPECT_EQ(Error(Frame(0x51, {{kCashier, 4}, {100, 5}})), 0x4E);
  const Bytes status = Ok(Password(0x11, kCashier));
  EXPECT_EQ(status[17 - 2], 3);  // mode: shift over 24 hours
  Ok(Password(0x41, kAdmin));
  Ok(Sale(kCashier, 1000, 100));  // the new shift takes them again
}

TEST_F(RegisterReceiptTest, AnAdjustmentOverSeveralTaxesIsSplitByTheirBases) {
  struct Case {
    std::uint8_t code;  // 0x86 discount, 0x87 surcharge
    std::uint64_t base1, base2, sum;
    std::uint64_t turnover1, turnover2;
  };
  const Case cases[] = {
      {0x86, 10000, 5000, 1500, 9000, 4500},   // 15.00 off 100.00 + 50.00: 10.00 and 5.00
      {0x87, 10000, 5000, 1500, 11000, 5500},  // and added
      {0x86, 10000, 5000, 1001, 9333, 4666},   // 6.67 and 3.34: the leftover kopeck to the larger remainder
      {0x86, 5000, 5000, 1, 4999, 5000},       // a tie goes to the lower tax
      {0x86, 10000, 0, 1500, 8500, 0},         // an empty base takes no share
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.sum));
    Ok(Sale(kCashier, 1000, c.base1, 1, "", 0x80, 1));
    if (c.base2 != 0) Ok(Sale(kCashier, 1000, c.base2, 2, "", 0x80, 2));
    Ok(Frame(c.code, {{kCashier, 4}, {c.sum, 5}, {1, 1}, {2, 1}, {0, 1}, {0, 1}, {"", 40}}));
    const std::uint64_t total = c.code == 0x86 ? c.base1 + c.base2 - c.sum : c.base1 + c.base2 + c.sum;
    const std::uint64_t before1 = MoneyRegister(108), before2 = MoneyRegister(109);
    Ok(Close(kCashier, total));
    EXPECT_EQ(MoneyRegister(108) - before1, c.turnover1);
    EXPECT_EQ(MoneyRegister(109) - before2, c.turnover2);
    EXPECT_EQ(c.turnover1 + c.turnover2, total);
  }
  // More off than the named bases hold.
  Ok(Sale(kCashier, 1000, 1000, 1, "", 0x80, 1));
  Ok(Sale(kCashier, 1000, 1000, 3));
  EXPECT_EQ(Error(Frame(0x86, {{kCashier, 4}, {1001, 5}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}})), 0x6D);
}

TEST_F(RegisterReceiptTest, DocumentsNameTheUserOfTheirOwnCommand) {
  Ok(Frame(0x60, {{0, 4}, {20261222, 4}}));
  NewReceiptPaper();
  Ok(Sale(2, 1000, 1000));  // КАССИР 2 opens the receipt
  Ok(Close(2, 1000));
  Ok(Password(0x41, kAdmin));
  EXPECT_NE(NewReceiptPaper().find("КАССИР 2"), std::string::npos);
  Ok(Frame(0x67, {{0, 4}, {1, 1}, {1, 2}, {1, 2}}));  // a fiscal report with the inspector's password
  const std::string report = NewReceiptPaper();
  EXPECT_NE(report.find("НАЛОГОВЫЙ ИНСПЕКТОР"), std::string::npos) << report;
  EXPECT_EQ(report.find("АДМИНИСТРАТОР"), std::string::npos) << report;

  // A cashier's password may not be the inspector's (0 before a fiscalization), as for any password in use.
  EXPECT_EQ(Error(Frame(0x1E, {{kAdmin, 4}, {2, 1}, {1, 2}, {1, 1}, {0, 4}})), 0x33);
  EXPECT_EQ(Error(Frame(0x1E, {{kAdmin, 4}, {2, 1}, {1, 2}, {1, 1}, {2, 4}})), 0x33);
  Ok(Frame(0x1E, {{kAdmin, 4}, {2, 1}, {1, 2}, {1, 1}, {1234, 4}}));
  // Nor may the inspector take an operator's password.
  for (const std::uint64_t taken : {1234, 2, 99})
    EXPECT_EQ(Error(Frame(0x65, {{0, 4}, {taken, 4}, {1, 5}, {1, 6}})), 0x33) << taken;
}

TEST_F(RegisterReceiptTest, ACopyOfTheLastReceiptHoldsEveryLine) {
  EXPECT_EQ(Error(Password(0x99, kCashier)), 0x56);
  Ok(Sale(kCashier, 2000, 4550, 1, "MILK"));
  Ok(Sale(kCashier, 1000, 1000, 2, "BREAD"));
  Ok(Close(kCashier, 20000));
  const std::string receipt = NewReceiptPaper();
  Ok(Password(0x99, kCashier));
  const std::string copy = NewReceiptPaper();
  const std::string mark = "К О П И Я";
  ASSERT_EQ(copy.find(mark), copy.find_first_not_of(' '));
  const std::size_t body = copy.find('\n') + 1;
  const std::size_t end = copy.rfind(mark);
  const std::string lines = copy.substr(body, copy.rfind('\n', end) + 1 - body);
  // The receipt as printed, without its cut line.
  EXPECT_EQ(lines, receipt.substr(0, receipt.rfind(std::string(40, '-'))));
  for (const char* expected : {"MILK", "BREAD", "=91.00", "=10.00", "СДАЧА", "=99.00"})
    EXPECT_NE(lines.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace frsim::test
