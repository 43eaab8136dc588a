// Fiscal memory and control tape: what closed shifts leave behind and how it is asked for.
#include <algorithm>

#include "register/text.h"
#include "register_fixture.h"

namespace frsim::test {
namespace {

constexpr std::uint32_t kInspector = 246810;

class RegisterFiscalTest : public RegisterTest {
 protected:
  // Fiscalized on 22.12.26; shift 1 (sales 12.34) closed that day, shift 2 (sales 50.00) on 24.12.26.
  void SetUp() override {
    Ok(Frame(0x60, {{0, 4}, {20261222, 4}}));
    const Bytes fiscalization = Ok(Frame(0x65, {{0, 4}, {kInspector, 4}, {9876543210, 5}, {771234567890, 6}}));
    EXPECT_EQ(fiscalization, (Bytes{0x65, 0, 1, 15, 0, 0, 22, 12, 26}));
    CloseShiftWithSale(1234);
    now_ += 2 * 24 * 3600;
    CloseShiftWithSale(5000);
  }
  void CloseShiftWithSale(std::uint64_t price) {
    Ok(Sale(kCashier, 1000, price));
    Ok(Close(kCashier, price));
    Ok(Password(0x41, kAdmin));
  }
  std::string Line(const Bytes& answer) { return std::string(answer.begin() + 2, answer.end()); }
};

TEST_F(RegisterFiscalTest, RangesReportsAndRecords) {
  const Bytes range{0x64, 0, 22, 12, 26, 24, 12, 26, 1, 0, 2, 0};
  EXPECT_EQ(Ok(Password(0x64, kInspector)), range);
  EXPECT_EQ(Error(Password(0x64, 0)), 0x4F);  // the inspector's password changed with the fiscalization

  // Reports answer the range they found.
  EXPECT_EQ(Ok(Frame(0x67, {{kInspector, 4}, {1, 1}, {2, 2}, {9, 2}})),
            (Bytes{0x67, 0, 24, 12, 26, 24, 12, 26, 2, 0, 2, 0}));
  Bytes by_date = Ok(Frame(0x66, {{kInspector, 4}, {0, 1}, {1, 1}, {12, 1}, {26, 1}, {23, 1}, {12, 1}, {26, 1}}));
  EXPECT_EQ(Bytes(by_date.begin() + 2, by_date.begin() + 5), (Bytes{22, 12, 26}));
  EXPECT_EQ(by_date[8], 1);
  EXPECT_EQ(by_date[10], 1);
  EXPECT_EQ(Error(Frame(0x66, {{kInspector, 4}, {0, 1}, {1, 1}, {1, 1}, {27, 1}, {31, 1}, {1, 1}, {27, 1}})), 0x19);
  EXPECT_EQ(Error(Frame(0x66, {{kInspector, 4}, {0, 1}, {2, 1}, {1, 1}, {27, 1}, {1, 1}, {1, 1}, {27, 1}})), 0x18);

  // Sums of all shift records: sales 62.34 in 8 bytes, the other types 0.
  EXPECT_EQ(Ok(Frame(0x62, {{kAdmin, 4}, {0, 1}})),
            (Bytes{0x62, 0, 30, 0x5A, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Ok(Password(0x63, kAdmin)), (Bytes{0x63, 0, 30, 1, 24, 12, 26}));  // last record: shift, 24.12.26
  const Bytes params = Ok(Frame(0x69, {{kInspector, 4}, {1, 1}}));
  EXPECT_EQ(Bytes(params.begin() + 2, params.begin() + 6), (Bytes{0x1A, 0xC4, 0x03, 0}));  // password 246810
  EXPECT_EQ(Error(Frame(0x69, {{kInspector, 4}, {2, 1}})), 0x33);
  EXPECT_EQ(Error(Frame(0x60, {{kInspector, 4}, {1, 4}})), 0x12);

  const Bytes status = Ok(Password(0x11, kCashier));
  EXPECT_EQ(Bytes(status.begin() + 32, status.begin() + 36), (Bytes{0x66, 0x29, 0x35, 0x01}));  // 20261222
  EXPECT_EQ(status[42 - 2], 1);   // one fiscalization
  EXPECT_EQ(status[43 - 2], 15);  // fifteen left
  EXPECT_EQ(status[40 - 2] | status[41 - 2] << 8, 2100 - 3);
}

TEST_F(RegisterFiscalTest, ControlTapeAnswersLineByLine) {
  EXPECT_EQ(Ok(Password(0xAB, kAdmin)), (Bytes{0xAB, 0, 4, 0, 0, 0, 0}));  // two receipts, two daily reports
  // Totals of shift 1 as data: the first line, then the rest one by one.
  const Bytes first = Ok(Frame(0xB4, {{kAdmin, 4}, {1, 2}}));
  std::vector<std::string> lines{Line(first)};
  for (Bytes next = Run(Password(0xBB, kAdmin)); next[1] == 0; next = Run(Password(0xBB, kAdmin))) {
    ASSERT_EQ(next.size(), 18u);
    lines.push_back(Line(next));
  }
  // Every label, number and date whole within 16 characters: what does not fit goes on a line of its own.
  const std::vector<std::string> expected = {"СМЕНА 0001",      "        22.12.26", "ПРОДАЖА   =12.34",
                                             "ПОКУПКА    =0.00", "ВОЗВРАТ ПРОДАЖИ", "           =0.00",
                                             "ВОЗВРАТ ПОКУПКИ", "           =0.00"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(ToUtf8(UntilZero(lines[i])), expected[i]) << i;
  EXPECT_EQ(Error(Password(0xBB, kAdmin)), 0xA9);

  // The document with KPK 3 is the receipt of shift 2, document 4 (after the
  // fiscalization, receipt 1 and the first daily report).
  const Bytes doc = Ok(Frame(0xB5, {{kAdmin, 4}, {3, 4}}));
  EXPECT_NE(Line(doc).find("0004"), std::string::npos) << Line(doc);
  EXPECT_EQ(Error(Frame(0xA5, {{kAdmin, 4}, {99, 4}})), 0xA9);
  Ok(Frame(0xB5, {{kAdmin, 4}, {3, 4}}));
  Ok(Password(0xA7, kAdmin));  // drops the rest
  EXPECT_EQ(Error(Password(0xBB, kAdmin)), 0xA9);
}

TEST_F(RegisterFiscalTest, TheStateDumpGivesEveryDocumentTypeAsTheRegistersNumber) {
  // Types as 0xAD answers them: the receipt types 0..3, 16 for a daily report.
  const std::string json = Reg().StateJson();
  const std::string tape = json.substr(json.find("\"control_tape\""));
  std::vector<std::string> types;
  for (std::size_t at = tape.find("\"type\":"); at != std::string::npos; at = tape.find("\"type\":", at + 1))
    types.push_back(tape.substr(at + 7, tape.find(',', at) - at - 7));
  EXPECT_EQ(types, (std::vector<std::string>{"0", "16", "0", "16"})) << tape;
  EXPECT_EQ(Ok(Password(0xAD, kAdmin))[2 + 5 + 5], 16);
}

TEST_F(RegisterFiscalTest, ShiftRangeLinesKeepEveryLabelWhole) {
  std::vector<std::string> lines{ToUtf8(UntilZero(Line(Ok(Frame(0xB9, {{kAdmin, 4}, {1, 1}, {1, 2}, {2, 2}})))))};
  for (Bytes next = Run(Password(0xBB, kAdmin)); next[1] == 0; next = Run(Password(0xBB, kAdmin)))
    lines.push_back(ToUtf8(UntilZero(Line(next))));
  for (const std::string& line : lines) EXPECT_LE(Width(line), 16) << line;
  for (const char* whole : {"СМЕНА 0002", "24.12.26", "ПО", "24.12.26 №0002", "ВОЗВРАТ ПРОДАЖИ", "ВОЗВРАТ ПОКУПКИ",
                            "С 22.12.26 №0001"})
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(whole) != std::string::npos; }),
              lines.end())
        << whole;
}

TEST(RegisterTapeLines, AValueWiderThanTheLineWrapsWithNothingCut) {
  struct Case {
    const char* label;
    const char* value;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ПРОДАЖА", "=50.00", {"ПРОДАЖА   =50.00"}},
      {"ПРОДАЖА", "=100009999989.99", {"ПРОДАЖА", "=100009999989.99"}},  // 16: a line of its own
      {"ПРОДАЖА", "=1000099999899.99", {"ПРОДАЖА", "               =", "1000099999899.99"}},
      {"", "=1000099999899.99", {"               =", "1000099999899.99"}},
      {"ВОЗВРАТ ПРОДАЖИ", "=12345678901234567890123456.78",
       {"ВОЗВРАТ ПРОДАЖИ", "  =1234567890123", "4567890123456.78"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Labelled(c.label, c.value, 16), c.lines);
  }
}

// Records written within one second keep the order they were written in.
class RegisterRecordOrderTest : public RegisterPaperTest {
 protected:
  void CloseShiftWithSale() {
    Ok(Sale(kCashier, 1000, 1234));
    Ok(Close(kCashier, 1234));
    Ok(Password(0x41, kAdmin));
  }
  Bytes Fiscalize() { return Ok(Frame(0x65, {{0, 4}, {kInspector, 4}, {9876543210, 5}, {771234567890, 6}})); }
  // 0x9F of the shift `back` records before the last: how many fiscalizations came before it.
  int FiscalizationsBefore(int back) {
    const Bytes answer = Ok(Frame(0x9F, {{kAdmin, 4}, {static_cast<std::uint64_t>(back), 1}, {0, 1}}));
    return answer[answer.size() - 2];
  }
};

TEST_F(RegisterRecordOrderTest, WithinOneSecondTheOrderOfWritingHolds) {
  Ok(Frame(0x60, {{0, 4}, {20261222, 4}}));
  CloseShiftWithSale();  // shift 1, then the fiscalization, in the same second
  Fiscalize();
  EXPECT_EQ(Ok(Password(0x63, kAdmin)), (Bytes{0x63, 0, 30, 0, 22, 12, 26}));  // the last record: a fiscalization
  EXPECT_EQ(FiscalizationsBefore(0), 0);
  const Bytes since_fiscalization = Ok(Frame(0x62, {{kAdmin, 4}, {1, 1}}));
  EXPECT_EQ(Bytes(since_fiscalization.begin() + 3, since_fiscalization.begin() + 11), Bytes(8, 0));
  NewReceiptPaper();
  Ok(Password(0xA8, kAdmin));
  EXPECT_NE(NewReceiptPaper().find("СМЕН НЕТ"), std::string::npos);  // shift 1 came before the activation

  CloseShiftWithSale();  // shift 2, still in the same second
  EXPECT_EQ(Ok(Password(0x63, kAdmin)), (Bytes{0x63, 0, 30, 1, 22, 12, 26}));
  EXPECT_EQ(FiscalizationsBefore(0), 1);
  EXPECT_EQ(FiscalizationsBefore(1), 0);
  Ok(Password(0xA8, kAdmin));
  const std::string totals = NewReceiptPaper();
  EXPECT_NE(totals.find("СМЕН"), std::string::npos);
  EXPECT_NE(totals.find("№0002"), std::string::npos);
  EXPECT_EQ(totals.find("№0001"), std::string::npos) << totals;
}

TEST_F(RegisterRecordOrderTest, TheControlTapeRecordsFromItsActivationOn) {
  Ok(Frame(0x60, {{0, 4}, {20261222, 4}}));
  CloseShiftWithSale();  // in the fiscal memory, not on a tape not yet activated
  EXPECT_EQ(Ok(Password(0xAB, kAdmin)), (Bytes{0xAB, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Error(Password(0xAD, kAdmin)), 0xA9);
  EXPECT_EQ(NewReceiptPaper().find("КПК"), std::string::npos);
  Fiscalize();
  CloseShiftWithSale();
  EXPECT_EQ(Ok(Password(0xAB, kAdmin)), (Bytes{0xAB, 0, 2, 0, 0, 0, 0}));  // the receipt and the daily report
  EXPECT_NE(NewReceiptPaper().find("КПК" + std::string(28, ' ') + "№00000001"), std::string::npos);
}

TEST_F(RegisterRecordOrderTest, AfterATechnologicalResetNoShiftOpensUntilADateIsConfirmed) {
  // Shift 1 closed with the register's date set ahead of the host, on 29.02.28.
  Ok(Frame(0x22, {{kAdmin, 4}, {29, 1}, {2, 1}, {28, 1}}));
  Ok(Frame(0x23, {{kAdmin, 4}, {29, 1}, {2, 1}, {28, 1}}));
  CloseShiftWithSale();
  Ok(Bytes{0x16});  // the clock is back at the host's 22.12.26

  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0xC0);
  EXPECT_EQ(Error(Frame(0x50, {{kCashier, 4}, {100, 5}})), 0xC0);
  Ok(Frame(0x22, {{kAdmin, 4}, {25, 1}, {12, 1}, {26, 1}}));
  EXPECT_EQ(Error(Frame(0x23, {{kAdmin, 4}, {25, 1}, {12, 1}, {26, 1}})), 0x13);  // before the last record
  Ok(Frame(0x22, {{kAdmin, 4}, {1, 1}, {3, 1}, {28, 1}}));
  Ok(Frame(0x23, {{kAdmin, 4}, {1, 1}, {3, 1}, {28, 1}}));
  CloseShiftWithSale();
  const Bytes last = Ok(Frame(0x9F, {{kAdmin, 4}, {0, 1}, {0, 1}}));
  EXPECT_EQ(Bytes(last.begin() + 21, last.begin() + 24), (Bytes{1, 3, 28}));  // shift 2 on 01.03.28
}

}  // namespace
}  // namespace frsim::test
