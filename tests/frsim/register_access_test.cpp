// Passwords and modes: who may run a command, and in which state of the register.
#include "register_fixture.h"

namespace frsim::test {
namespace {

// Sends commands to a simulated register and checks that a wrong password, or a state that does
// not fit, is answered with the right error code. A table test builds a new register per row,
// brings it into a state with one command and runs the row's frame. Further tests set another
// administrator password, move the fixture's now_ past the end of a print test and read a dump
// block by block. Earlier commands decide what later ones may do, so their order matters.
class RegisterAccessTest : public RegisterTest {};

// Apart from kFresh, a value stands for one command that the switch below sends and leaves
// unfinished or in effect.
enum class Before { kFresh, kReceipt, kShiftOpen, kDump, kTest, kDatePending };

struct Case {
  const char* what;
  Before before;
  Bytes frame;
  std::uint8_t error;
};

TEST_F(RegisterAccessTest, PasswordsAndModesGiveFittingErrors) {
  const Case cases[] = {
      {"unknown password", Before::kFresh, Password(0x11, 12345), 0x4F},
      {"cashier on a Z report", Before::kShiftOpen, Password(0x41, kCashier), 0x4F},
      {"cashier on a table write", Before::kFresh, Frame(0x1E, {{kCashier, 4}, {1, 1}, {1, 2}, {1, 1}, {1, 1}}), 0x4F},
      {"operator on a fiscal command", Before::kFresh, Frame(0x60, {{kAdmin, 4}, {1, 4}}), 0x4F},
      {"Z report without a shift", Before::kFresh, Password(0x41, kAdmin), 0x16},
      {"X report inside a receipt", Before::kReceipt, Password(0x40, kCashier), 0x4A},
      {"closing without a receipt", Before::kFresh, Close(kCashier, 100), 0x55},
      {"discount without a receipt", Before::kShiftOpen,
       Frame(0x86, {{kCashier, 4}, {1, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {"", 40}}), 0x55},
      {"date set in an open shift", Before::kShiftOpen, Frame(0x22, {{kAdmin, 4}, {1, 1}, {1, 1}, {27, 1}}), 0x73},
      {"sale while a date waits", Before::kDatePending, Sale(kCashier, 1000, 100), 0xC0},
      {"confirming another date", Before::kDatePending, Frame(0x23, {{kAdmin, 4}, {2, 1}, {1, 1}, {27, 1}}), 0x7C},
      {"confirming with nothing set", Before::kFresh, Frame(0x23, {{kAdmin, 4}, {1, 1}, {1, 1}, {27, 1}}), 0x73},
      {"no 31 February", Before::kFresh, Frame(0x22, {{kAdmin, 4}, {31, 1}, {2, 1}, {27, 1}}), 0x22},
      {"sale during a dump", Before::kDump, Sale(kCashier, 1000, 100), 0x73},
      {"block without a dump", Before::kFresh, Password(0x02, kAdmin), 0x73},
      {"sale during the print test", Before::kTest, Sale(kCashier, 1000, 100), 0x50},
      {"stopping no test", Before::kFresh, Password(0x2B, kCashier), 0x73},
      {"reset in an open shift", Before::kShiftOpen, Bytes{0x16}, 0x73},
      {"fiscalization without factory number", Before::kFresh,
       Frame(0x65, {{0, 4}, {1, 4}, {1, 5}, {1, 6}}), 0x1B},
      {"fiscal report with an empty memory", Before::kFresh,
       Frame(0x67, {{0, 4}, {0, 1}, {1, 2}, {5, 2}}), 0x19},
      {"fiscal report of a reversed range", Before::kFresh,
       Frame(0x67, {{0, 4}, {0, 1}, {5, 2}, {1, 2}}), 0x17},
      {"control tape data with nothing pending", Before::kFresh, Password(0xBB, kAdmin), 0xA9},
  };
  for (const Case& c : cases) {
    // Reg() builds a new register at the next command, so a shift or dump left by one row cannot
    // change the error of the next.
    register_.reset();
    switch (c.before) {
      case Before::kFresh:
        break;
      case Before::kReceipt:
        Ok(Sale(kCashier, 1000, 100));
        break;
      case Before::kShiftOpen:
        // Opens a shift but no receipt, which is why the discount row can expect 0x55.
        Ok(Frame(0x50, {{kCashier, 4}, {100, 5}}));
        break;
      case Before::kDump:
        Ok(Frame(0x01, {{kAdmin, 4}, {1, 1}}));
        break;
      case Before::kTest:
        // A test of two minutes; now_ stands still here, so it is still running when the row's
        // frame arrives.
        Ok(Frame(0x19, {{kCashier, 4}, {2, 1}}));
        break;
      case Before::kDatePending:
        Ok(Frame(0x22, {{kAdmin, 4}, {1, 1}, {1, 1}, {27, 1}}));
        break;
    }
    // Comparing the whole answer also proves that a refusal carries no data after its two bytes.
    EXPECT_EQ(Run(c.frame), (Bytes{c.frame[0], c.error})) << c.what;
  }
}

TEST_F(RegisterAccessTest, AdministratorPasswordIsASetting) {
  RegisterOptions options = Options();
  options.admin_password = "4711";
  Register reg(options);
  // Index 2 holds the operator number, and 30 is the administrator.
  EXPECT_EQ(reg.Execute(Password(0x11, 4711))[2], 30);
  EXPECT_EQ(reg.Execute(Password(0x11, 99)), (Bytes{0x11, 0x4F}));
}

TEST_F(RegisterAccessTest, DateAndTestFollowTheClock) {
  Ok(Frame(0x22, {{kAdmin, 4}, {1, 1}, {3, 1}, {27, 1}}));
  EXPECT_EQ(Ok(Password(0x11, kCashier))[17 - 2], 6);  // waiting for confirmation
  Ok(Frame(0x23, {{kAdmin, 4}, {1, 1}, {3, 1}, {27, 1}}));
  Ok(Frame(0x21, {{kAdmin, 4}, {8, 1}, {30, 1}, {0, 1}}));
  const Bytes status = Ok(Password(0x11, kCashier));
  EXPECT_EQ(Bytes(status.begin() + 25, status.begin() + 31), (Bytes{1, 3, 27, 8, 30, 0}));

  // A test of two minutes holds the register for two minutes.
  Ok(Frame(0x19, {{kCashier, 4}, {2, 1}}));
  EXPECT_EQ(Ok(Password(0x11, kCashier))[17 - 2], 10);
  now_ += 119;
  // After 119 of the 120 seconds the test still blocks; the next second ends it without a stop
  // command.
  EXPECT_EQ(Error(Frame(0x50, {{kCashier, 4}, {100, 5}})), 0x50);
  now_ += 1;
  Ok(Frame(0x50, {{kCashier, 4}, {100, 5}}));
}

TEST_F(RegisterAccessTest, DumpComesInBlocksAndEnds) {
  const Bytes dump = Ok(Frame(0x01, {{kAdmin, 4}, {3, 1}}));  // the settings tables
  // Low byte first: 0x2C, 0x01 would mean 300 blocks.
  const int blocks = dump[2] | dump[3] << 8;
  ASSERT_GT(blocks, 1);
  for (int block = 0; block < blocks; ++block) {
    // The request names no block: the register keeps the position and moves on with each answer.
    const Bytes data = Ok(Password(0x02, kAdmin));
    // Two codes, the number 3 from the request, two bytes of block number and 32 bytes of data.
    ASSERT_EQ(data.size(), 37u);
    EXPECT_EQ(data[2], 3);
    EXPECT_EQ(data[3] | data[4] << 8, block);
  }
  EXPECT_EQ(Error(Password(0x02, kAdmin)), 0x73);  // the dump is over
  Ok(Sale(kCashier, 1000, 100));
}

}  // namespace
}  // namespace frsim::test
