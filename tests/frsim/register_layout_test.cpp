// Every known code answers with exactly its layout's length; unknown codes and
// frames of the wrong length are refused.
#include <functional>

#include "register_fixture.h"

namespace frsim::test {
namespace {

// Checks the shape of the register's answers: their length, the place of their fields and the
// refusal of malformed frames. The large table pairs a frame with the state it needs and the
// length expected; for each row a new register is built, prepared by real commands and given the
// frame. Smaller tests look inside single answers, such as the status and the exchange parameters.
// Preparation follows the register's own rules of order, for instance a factory number before
// fiscalization and fiscalization before the documents a control tape is to hold.
class RegisterLayoutTest : public RegisterTest {};

// States a command needs before it can succeed.
enum class Setup { kNone, kShiftOpen, kReceipt, kDump, kTest, kDatePending, kClosedShift, kFiscalized, kTapeData };

// A length of 0 marks a frame that must be refused; the error may then be any code but 0, and the
// answer must be the two codes alone.
struct Case {
  Bytes frame;
  Setup setup;
  std::size_t length;  // code, error code and answer data
};

constexpr std::uint32_t kInspector = 5555;  // set by the fiscalization of the setup

// The default is the administrator's password, so rows for cashier commands name kCashier and
// those for fiscal ones kInspector or 0.
Bytes P(std::uint8_t code, std::uint32_t password = kAdmin) { return Password(code, password); }
// For commands whose parameter after the password is a single byte; a larger value would lose its
// high bytes in Frame.
Bytes P1(std::uint8_t code, std::uint64_t value, std::uint32_t password = kAdmin) {
  return Frame(code, {{password, 4}, {value, 1}});
}
// Serves 0x86, 0x87 and 0x8B, which share one layout: password, sum, four single bytes and 40
// bytes of text.
Bytes Discount(std::uint8_t code, std::uint64_t sum) {
  return Frame(code, {{kCashier, 4}, {sum, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}});
}

TEST_F(RegisterLayoutTest, EverySuccessfulAnswerHasItsLayoutLength) {
  // Lengths from the frame layouts: 2 for the codes, then the answer fields.
  const Case cases[] = {
      {P1(0x01, 1), Setup::kNone, 4},
      {P(0x02), Setup::kDump, 37},
      {P(0x03), Setup::kDump, 2},
      {P(0x11, kCashier), Setup::kNone, 48},
      {Frame(0x12, {{kCashier, 4}, {2, 1}, {"BOLD", 20}}), Setup::kNone, 3},
      {P(0x13, kCashier), Setup::kNone, 3},
      {Frame(0x14, {{kAdmin, 4}, {1, 1}, {3, 1}, {100, 1}}), Setup::kNone, 2},
      {P1(0x15, 0, kCashier), Setup::kNone, 4},
      {Bytes{0x16}, Setup::kNone, 2},
      {Frame(0x17, {{kCashier, 4}, {3, 1}, {"LINE", 40}}), Setup::kNone, 3},
      {Frame(0x18, {{kCashier, 4}, {"TITLE", 30}, {0, 2}}), Setup::kNone, 5},
      {P1(0x19, 0, kCashier), Setup::kNone, 3},
      {P1(0x1A, 0, kCashier), Setup::kNone, 9},
      {P1(0x1B, 0, kCashier), Setup::kNone, 5},
      {Frame(0x1E, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 1}, {7, 1}}), Setup::kNone, 2},
      {Frame(0x1F, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 1}}), Setup::kNone, 3},             // a 1-byte field
      {Frame(0x1F, {{kAdmin, 4}, {6, 1}, {1, 2}, {1, 1}}), Setup::kNone, 42},            // a 40-byte text field
      {P1(0x20, 2), Setup::kNone, 2},
      {Frame(0x21, {{kAdmin, 4}, {10, 1}, {20, 1}, {30, 1}}), Setup::kNone, 2},
      {Frame(0x22, {{kAdmin, 4}, {23, 1}, {12, 1}, {26, 1}}), Setup::kNone, 2},
      {Frame(0x23, {{kAdmin, 4}, {23, 1}, {12, 1}, {26, 1}}), Setup::kDatePending, 2},
      {P(0x24), Setup::kNone, 2},
      {P1(0x25, 0, kCashier), Setup::kNone, 3},
      {P(0x27), Setup::kNone, 2},
      {P1(0x28, 0, kCashier), Setup::kNone, 3},
      {Frame(0x29, {{kCashier, 4}, {3, 1}, {2, 1}}), Setup::kNone, 3},
      {P(0x2A, kCashier), Setup::kNone, 3},
      {P(0x2B, kCashier), Setup::kTest, 3},
      {P(0x2C, kCashier), Setup::kNone, 3},
      {P1(0x2D, 2, kCashier), Setup::kNone, 45},
      {Frame(0x2E, {{kCashier, 4}, {2, 1}, {1, 1}}), Setup::kNone, 2 + 42 + 2 * 4},  // a 4-byte field
      {Frame(0x2E, {{kCashier, 4}, {2, 1}, {2, 1}}), Setup::kNone, 2 + 42 + 2 * 21},
      {Frame(0x2E, {{kCashier, 4}, {6, 1}, {1, 1}}), Setup::kNone, 2 + 42 + 2 * 40},  // beyond 99 bytes
      {P(0x40, kCashier), Setup::kNone, 5},
      {P(0x41), Setup::kShiftOpen, 5},
      {P(0x42, kCashier), Setup::kNone, 5},
      {P(0x43, kCashier), Setup::kNone, 5},
      {Frame(0x50, {{kCashier, 4}, {1000, 5}}), Setup::kNone, 5},
      {Frame(0x51, {{kCashier, 4}, {100, 5}}), Setup::kShiftOpen, 5},
      {Frame(0x60, {{0, 4}, {12345678, 4}}), Setup::kNone, 2},
      {Bytes{0x61}, Setup::kNone, 2},
      {P1(0x62, 0), Setup::kNone, 29},
      {P(0x63), Setup::kClosedShift, 7},
      {P(0x64, 0), Setup::kClosedShift, 12},
      {Frame(0x65, {{0, 4}, {kInspector, 4}, {1, 5}, {7700000000, 6}}), Setup::kClosedShift, 0},  // factory number missing
      {Frame(0x66, {{kInspector, 4}, {1, 1}, {1, 1}, {1, 1}, {26, 1}, {31, 1}, {12, 1}, {26, 1}}), Setup::kFiscalized, 12},
      {Frame(0x67, {{kInspector, 4}, {0, 1}, {1, 2}, {1, 2}}), Setup::kFiscalized, 12},
      {P1(0x69, 1, kInspector), Setup::kFiscalized, 22},
      {P(0x70, kCashier), Setup::kNone, 5},
      {P(0x71, kCashier), Setup::kNone, 3},
      {Sale(kCashier, 1000, 500), Setup::kNone, 3},
      {Sale(kCashier, 1000, 500, 1, "", 0x81), Setup::kNone, 3},
      {Sale(kCashier, 1000, 500, 1, "", 0x82), Setup::kNone, 3},
      {Sale(kCashier, 1000, 500, 1, "", 0x83), Setup::kNone, 3},
      {Sale(kCashier, 1000, 500, 1, "", 0x84), Setup::kReceipt, 3},
      {Close(kCashier, 100000), Setup::kReceipt, 8},
      {Discount(0x86, 100), Setup::kReceipt, 3},
      {Discount(0x87, 100), Setup::kReceipt, 3},
      {P(0x88, kCashier), Setup::kReceipt, 3},
      {P(0x89, kCashier), Setup::kReceipt, 8},
      {Discount(0x8B, 100), Setup::kReceipt, 0},  // no surcharge to take back
      {Frame(0x90, {{kCashier, 4}, {0, 1}, {1, 1}, {2000, 4}, {1, 1}, {300, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}}),
       Setup::kNone, 12},
      {Frame(0x91, {{kCashier, 4}, {0, 1}, {1, 1}, {1000, 4}, {1, 1}, {300, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 36}}),
       Setup::kReceipt, 12},  // sent four text bytes short
      {Frame(0x92, {{kCashier, 4}, {0, 1}, {10, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}}), Setup::kReceipt, 12},
      {Frame(0x94, {{kCashier, 4}, {0, 1}, {2, 1}, {1234, 5}}), Setup::kNone, 12},
      {Frame(0x95, {{kCashier, 4}, {2, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {"FORMATTED", 40}}),
       Setup::kNone, 3},
      {Frame(0x96, {{kCashier, 4}, {1, 1}, {16, 1}}), Setup::kNone, 3},
      {Frame(0x97, {{kCashier, 4}, {1, 1}, {4, 1}}), Setup::kNone, 3},
      {Frame(0x98, {{kCashier, 4}, {0, 1}, {3, 1}}), Setup::kNone, 3},
      {P(0x99, kCashier), Setup::kClosedShift, 3},
      {Frame(0x9A, {{kAdmin, 4}, {0, 1}, {0, 1}, {1 | 1 << 8 | 26 << 16, 3}, {31 | 12 << 8 | 26 << 16, 3}}),
       Setup::kClosedShift, 3},
      {Frame(0x9B, {{kCashier, 4}, {0, 1}, {1, 1}}), Setup::kNone, 7},
      {Frame(0x9E, {{kCashier, 4}, {0, 1}, {1, 1}}), Setup::kNone, 7},
      {Frame(0x9F, {{kAdmin, 4}, {0, 1}, {0, 1}}), Setup::kClosedShift, 30},
      {Frame(0xA0, {{kAdmin, 4}, {1, 1}, {1, 1}, {1, 1}, {12, 1}, {26, 1}, {31, 1}, {12, 1}, {26, 1}}),
       Setup::kClosedShift, 2},
      {Frame(0xA1, {{kAdmin, 4}, {0, 1}, {1, 1}, {1, 2}, {1, 2}}), Setup::kClosedShift, 2},
      {Frame(0xA2, {{kAdmin, 4}, {0, 1}, {1, 1}, {12, 1}, {26, 1}, {31, 1}, {12, 1}, {26, 1}}), Setup::kClosedShift, 2},
      {Frame(0xA3, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 2}}), Setup::kClosedShift, 2},
      {Frame(0xA4, {{kAdmin, 4}, {1, 2}}), Setup::kClosedShift, 2},
      {Frame(0xA5, {{kAdmin, 4}, {1, 4}}), Setup::kFiscalized, 2},
      {Frame(0xA6, {{kAdmin, 4}, {1, 2}}), Setup::kFiscalized, 2},
      {P(0xA7), Setup::kTapeData, 2},
      {P(0xA8), Setup::kFiscalized, 2},
      {P(0xA9), Setup::kNone, 2},
      {P(0xAA), Setup::kShiftOpen, 2},
      {P(0xAB), Setup::kNone, 7},
      {P(0xAC), Setup::kFiscalized, 2},
      {P(0xAD), Setup::kFiscalized, 15},
      {P(0xAE), Setup::kClosedShift, 28},
      {P(0xAF), Setup::kNone, 2},
      {P(0xB0, kCashier), Setup::kNone, 3},
      {P(0xB1), Setup::kNone, 20},
      {P(0xB2), Setup::kFiscalized, 2},
      {Frame(0xB4, {{kAdmin, 4}, {1, 2}}), Setup::kClosedShift, 18},
      {Frame(0xB5, {{kAdmin, 4}, {1, 4}}), Setup::kFiscalized, 18},
      {Frame(0xB6, {{kAdmin, 4}, {1, 1}, {1, 1}, {1, 1}, {12, 1}, {26, 1}, {31, 1}, {12, 1}, {26, 1}}),
       Setup::kClosedShift, 18},
      {Frame(0xB7, {{kAdmin, 4}, {0, 1}, {1, 1}, {1, 2}, {1, 2}}), Setup::kClosedShift, 18},
      {Frame(0xB8, {{kAdmin, 4}, {0, 1}, {1, 1}, {12, 1}, {26, 1}, {31, 1}, {12, 1}, {26, 1}}), Setup::kClosedShift, 18},
      {Frame(0xB9, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 2}}), Setup::kClosedShift, 18},
      {Frame(0xBA, {{kAdmin, 4}, {1, 2}}), Setup::kFiscalized, 18},
      {P(0xBB), Setup::kTapeData, 18},
      {P1(0xBC, 1, kCashier), Setup::kNone, 2},
      {Frame(0xC0, {{kCashier, 4}, {1, 1}, {"CENTRE", 40}}), Setup::kNone, 3},
      {Frame(0xC1, {{kCashier, 4}, {2, 1}, {0, 1}}), Setup::kNone, 3},
      {Frame(0xC2, {{kCashier, 4}, {460123456789, 5}}), Setup::kNone, 3},
      {P(0xFD, kCashier), Setup::kNone, 3},
  };
  for (const Case& c : cases) {
    // Rows must not depend on each other: a shift or a fiscalization left from one row would
    // change what the next may do.
    register_.reset();
    // Rows with date ranges count on this day: a shift closed on 22.12.26 falls within 1.12.26 to
    // 31.12.26.
    now_ = Start();
    switch (c.setup) {
      case Setup::kNone:
        break;
      case Setup::kShiftOpen:
        // Opens a shift without a receipt and puts in 10000, more than the 100 that the 0x51 row
        // asks for.
        Ok(Frame(0x50, {{kCashier, 4}, {10000, 5}}));
        break;
      case Setup::kReceipt:
        // Two pieces at 50.00 leave a receipt open with 100.00 on it, enough for discounts of 1.00
        // and less than the 1000.00 cash that the closing row pays.
        Ok(Sale(kCashier, 2000, 5000));
        break;
      case Setup::kDump:
        // No block is fetched here, so the dump is still open for the rows that read from it or
        // end it.
        Ok(P1(0x01, 3));
        break;
      case Setup::kTest:
        // Five minutes on a clock that stands still: the test is surely running when 0x2B comes to
        // stop it.
        Ok(P1(0x19, 5, kCashier));
        break;
      case Setup::kDatePending:
        // The same date as in the 0x23 row, since confirming a different one is refused.
        Ok(Frame(0x22, {{kAdmin, 4}, {23, 1}, {12, 1}, {26, 1}}));
        break;
      case Setup::kFiscalized:
        // The factory number has to come first: without it the register refuses 0x65.
        Ok(Frame(0x60, {{0, 4}, {12345678, 4}}));
        // From here on the inspector's password is kInspector instead of 0. The shift that follows
        // is recorded on the control tape, which takes documents only after this activation; with
        // the order reversed, the rows that ask for document 1 would find nothing.
        Ok(Frame(0x65, {{0, 4}, {kInspector, 4}, {1, 5}, {7700000000, 6}}));
        [[fallthrough]];
      case Setup::kClosedShift:
        // One sale, paid exactly, then the Z report: this leaves a shift record in the fiscal
        // memory with number 1, the number the report rows ask for.
        Ok(Sale(kCashier, 1000, 5000));
        Ok(Close(kCashier, 5000));
        Ok(P(0x41));
        break;
      case Setup::kTapeData:
        Ok(Sale(kCashier, 1000, 5000));
        Ok(Close(kCashier, 5000));
        Ok(P(0x41));
        // Takes only the first line of the shift totals. The remaining lines stay pending, which
        // gives 0xBB a line to fetch and 0xA7 something to drop.
        Ok(Frame(0xB4, {{kAdmin, 4}, {1, 2}}));
        break;
    }
    // Run and not Ok, because some rows expect a refusal and Ok would count it as a failure.
    const Bytes answer = Run(c.frame);
    // Fatal, since the checks below read the first two bytes; a shorter answer ends the whole
    // table here.
    ASSERT_GE(answer.size(), 2u) << Hex(c.frame);
    EXPECT_EQ(answer[0], c.frame[0]) << Hex(answer);
    if (c.length == 0) {  // a case that must be refused: the codes alone
      EXPECT_NE(answer[1], 0) << Hex(c.frame);
      EXPECT_EQ(answer.size(), 2u) << Hex(answer);
      continue;
    }
    // Checked apart from the length, so that a refused command shows up with its error code and
    // not merely as an answer too short.
    EXPECT_EQ(answer[1], 0) << "command " << Hex(c.frame) << " answered " << Hex(answer);
    EXPECT_EQ(answer.size(), c.length) << "command " << Hex(c.frame) << " answered " << Hex(answer);
  }
}

TEST_F(RegisterLayoutTest, OwnRulesAnswers) {
  // 0xFC: six numbers, then the name as text of at least 9 bytes.
  const Bytes type = Ok(Bytes{0xFC});
  // Two codes and six numbers make 8 bytes, and the name adds at least 9.
  ASSERT_GE(type.size(), 8u + 9u);
  EXPECT_EQ(type[2], 0);  // a cash register
  // 0xB3: one text field spanning the data, after a fiscalization.
  Ok(Frame(0x60, {{0, 4}, {12345678, 4}}));
  // 1234567890 is the number looked for in the text below; 42 becomes the inspector's password.
  Ok(Frame(0x65, {{0, 4}, {42, 4}, {1234567890, 5}, {7700000000, 6}}));
  const Bytes activation = Ok(Password(0xB3, kAdmin));
  // Skips the code and the error code.
  const std::string text(activation.begin() + 2, activation.end());
  EXPECT_GE(text.size(), 9u);
  EXPECT_NE(text.find("1234567890"), std::string::npos) << text;
  // The text must come without zero padding, unlike the text fields in the command frames.
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(RegisterLayoutTest, StatusFieldsSitAtTheirPositions) {
  // Positions are those of the whole frame (1 = length byte), so answer index = position - 2.
  const Bytes fresh = Ok(Password(0x11, kCashier));
  // Fatal, because the checks below index up to position 49, which is index 47, the last of the 48
  // bytes.
  ASSERT_EQ(fresh.size(), 48u);
  EXPECT_EQ(fresh[4 - 2], 1);   // operator 1
  EXPECT_EQ(fresh[17 - 2], 4);  // mode: shift closed
  // Four bytes of 0xFF mean that no factory number has been entered; once entered, it stands here
  // low byte first.
  for (int position = 34; position <= 37; ++position) EXPECT_EQ(fresh[position - 2], 0xFF) << position;  // no serial
  for (int position = 44; position <= 49; ++position) EXPECT_EQ(fresh[position - 2], 0xFF) << position;  // no INN
  EXPECT_EQ(fresh[27 - 2], 22);  // today: 22.12.26 13:00
  EXPECT_EQ(fresh[28 - 2], 12);
  EXPECT_EQ(fresh[29 - 2], 26);
  EXPECT_EQ(fresh[30 - 2], 13);

  Ok(Sale(kCashier, 1000, 100));
  // Asked with the administrator's password this time: the operator field names whoever asks, so
  // it gives 30 although the cashier made the sale.
  const Bytes in_receipt = Ok(Password(0x11, kAdmin));
  EXPECT_EQ(in_receipt[4 - 2], 30);
  // The mode is in the low four bits; the high four are masked off and not checked.
  EXPECT_EQ(in_receipt[17 - 2] & 0x0F, 8);  // a sale receipt open
  Ok(Close(kCashier, 100));
  Ok(Password(0x41, kAdmin));
  const Bytes closed = Ok(Password(0x11, kCashier));
  // The shift number is low byte first, and the closed shift is the first of this new register.
  EXPECT_EQ(closed[38 - 2] | closed[39 - 2] << 8, 1);  // last closed shift
}

TEST_F(RegisterLayoutTest, UnknownCodesAndWrongLengthsAreRefused) {
  struct Refusal {
    Bytes frame;
    std::uint8_t error;
  };
  const Refusal refusals[] = {
      {Bytes{0x10, 1, 0, 0, 0}, 0x37},                         // no such command
      {Bytes{0xFF}, 0x37},
      {Bytes{0x11, 1, 0, 0}, 0x09},                            // password cut short
      {Bytes{0x11, 1, 0, 0, 0, 0}, 0x09},                      // one byte too many
      {Bytes{0x15, 1, 0, 0, 0}, 0x09},                         // port number missing
      {Frame(0x17, {{kCashier, 4}, {3, 1}, {"x", 41}}), 0x09},  // text longer than its field
  };
  for (const Refusal& r : refusals) {
    const Bytes answer = Run(r.frame);
    // A refusal repeats the code it was sent, even one the register does not know, and adds the
    // error and nothing else.
    EXPECT_EQ(answer, (Bytes{r.frame[0], r.error})) << Hex(r.frame) << " -> " << Hex(answer);
  }
  // An empty frame has no code to repeat, so the answer is empty too, without even an error byte.
  EXPECT_TRUE(Run(Bytes{}).empty());
}

TEST_F(RegisterLayoutTest, ExchangeParametersPerPort) {
  // Port 2 gets speed code 4 and a second value of 150; 0x15 must give back both, and for port 0
  // still 0 and 100.
  Ok(Frame(0x14, {{kAdmin, 4}, {2, 1}, {4, 1}, {150, 1}}));
  EXPECT_EQ(Ok(Frame(0x15, {{kCashier, 4}, {2, 1}})), (Bytes{0x15, 0, 4, 150}));
  EXPECT_EQ(Ok(Frame(0x15, {{kCashier, 4}, {0, 1}})), (Bytes{0x15, 0, 0, 100}));  // the others untouched
  // The accessor must agree with what the command stored.
  EXPECT_EQ(Reg().GetExchangeParams(2).speed, 4);
  EXPECT_EQ(Error(Frame(0x14, {{kAdmin, 4}, {0, 1}, {7, 1}, {100, 1}})), 0x33);  // no speed code 7
  EXPECT_EQ(Error(Frame(0x14, {{kAdmin, 4}, {3, 1}, {1, 1}, {100, 1}})), 0x33);  // no port 3
  // Port, speed code and last byte are in range here, so the cashier's password is the one reason
  // left for a refusal.
  EXPECT_EQ(Error(Frame(0x14, {{kCashier, 4}, {0, 1}, {1, 1}, {100, 1}})), 0x4F);  // the administrator's
}

}  // namespace
}  // namespace frsim::test
