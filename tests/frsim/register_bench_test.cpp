// What the register offers a test bench: the printer's states and what they
// do to commands, its clock, its journal view of a command and its state as JSON.
#include "register_fixture.h"

namespace frsim::test {
namespace {

constexpr const char* kFooter = "СПАСИБО ЗА ПОКУПКУ";  // the last line a receipt prints

class RegisterBenchTest : public RegisterPaperTest {
 protected:
  std::uint8_t Submode() { return Ok(Password(0x11, kCashier))[16]; }
  std::uint16_t Flags() {
    const Bytes status = Ok(Password(0x11, kCashier));
    return static_cast<std::uint16_t>(status[13] | status[14] << 8);
  }
  std::string Control(std::string_view command) { return Reg().Control(command).value_or("(unknown)"); }
  bool paper_out_next_ = false;
};

TEST_F(RegisterBenchTest, PrinterStatesShowInTheStatusAndStopPrinting) {
  struct Case {
    const char* command;
    std::uint8_t error;             // of a sale, which prints
    std::uint8_t submode;
    std::uint16_t flags_set, flags_clear;
  };
  constexpr std::uint16_t kReceiptRoll = 1 << 1 | 1 << 7, kControlRoll = 1 << 0 | 1 << 6, kCover = 1 << 10;
  const Case cases[] = {
      {"paper receipt out", 0x6B, 1, kControlRoll, kReceiptRoll | kCover},
      {"paper control out", 0x6C, 1, kReceiptRoll, kControlRoll | kCover},
      {"paper both out", 0x6B, 1, 0, kReceiptRoll | kControlRoll | kCover},
      {"cover open", 0x7B, 0, kReceiptRoll | kControlRoll | kCover, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Control(c.command), "ok");
    EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), c.error);
    EXPECT_EQ(Submode(), c.submode);
    EXPECT_EQ(Flags() & c.flags_set, c.flags_set);
    EXPECT_EQ(Flags() & c.flags_clear, 0);
    EXPECT_EQ(ReceiptTape(), "");  // nothing printed, nothing happened
    EXPECT_EQ(Control("paper both in"), "ok");
    EXPECT_EQ(Control("cover closed"), "ok");
  }
  EXPECT_EQ(Submode(), 0);
  Ok(Sale(kCashier, 1000, 100));  // queries and sales run again
  EXPECT_EQ(Control("paper sideways out"), "error: paper takes receipt, control or both, then in or out");
  EXPECT_EQ(Control("cover"), "error: cover takes open or closed");
  EXPECT_EQ(Reg().Control("dance"), std::nullopt);
}

TEST_F(RegisterBenchTest, APrintTheRollRanOutInWaitsForContinuePrint) {
  RegisterOptions options = Options();
  options.paper_runs_out = [this] { return std::exchange(paper_out_next_, false); };
  register_ = std::make_unique<Register>(options);
  Ok(Sale(kCashier, 1000, 1000, 1, "FIRST"));
  paper_out_next_ = true;
  Ok(Close(kCashier, 1000));  // executed: the receipt is closed, its print stops halfway
  const std::string half = ReceiptTape();
  EXPECT_EQ(half.find(kFooter), std::string::npos) << half;
  EXPECT_EQ(Submode(), 2);
  EXPECT_EQ(Flags() & (1 << 1), 0);
  EXPECT_EQ(Error(Password(0xB0, kCashier)), 0x6B);  // no paper to continue on
  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0x6B);

  EXPECT_EQ(Control("paper receipt in"), "ok");
  EXPECT_EQ(Submode(), 3);
  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0x58);  // waiting for the continue-print command
  EXPECT_EQ(Error(Password(0x40, kCashier)), 0x58);
  Ok(Frame(0x1A, {{kCashier, 4}, {124, 1}}));  // queries still answer
  Ok(Password(0xB0, kCashier));
  EXPECT_EQ(Submode(), 0);
  const std::string whole = ReceiptTape();
  EXPECT_EQ(whole.substr(0, half.size()), half);
  EXPECT_NE(whole.find(kFooter, half.size()), std::string::npos);
  EXPECT_EQ(whole.find(kFooter), whole.rfind(kFooter));  // each line once
  Ok(Sale(kCashier, 1000, 100));
}

TEST_F(RegisterBenchTest, TheClockMovesForTheRun) {
  Ok(Sale(kCashier, 1000, 100));
  Ok(Close(kCashier, 100));
  EXPECT_EQ(Control("clock +86401"), "ok 2026-12-23T13:00:01");
  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0x4E);  // the shift is over 24 hours now
  EXPECT_EQ(Control("clock -86401"), "ok 2026-12-22T13:00:00");
  Ok(Sale(kCashier, 1000, 100));
  // Only a signed number moves it: "clock 5" might mean "set to 5" as well as "move by 5".
  for (const char* bad : {"clock soon", "clock 5", "clock +", "clock -", "clock +-5", "clock 5s", "clock +1 +2"})
    EXPECT_EQ(Control(bad), "error: clock takes seconds, such as +3600 or -60") << bad;
  EXPECT_EQ(Control("clock +0"), "ok 2026-12-22T13:00:00");

  RegisterOptions options = Options();
  options.clock_offset = -13 * 3600;
  register_ = std::make_unique<Register>(options);
  const Bytes status = Ok(Password(0x11, kCashier));
  EXPECT_EQ(Bytes(status.begin() + 25, status.begin() + 31), (Bytes{22, 12, 26, 0, 0, 0}));
}

TEST_F(RegisterBenchTest, TheJournalViewMasksEveryPassword) {
  struct Case {
    Bytes command;
    const char* text;
  };
  const Case cases[] = {
      {Frame(0x17, {{kCashier, 4}, {1, 1}, {"Hi", 3}}), "********01486900"},
      {Frame(0x65, {{0, 4}, {246810, 4}, {1, 5}, {2, 6}}), "****************010000000002" "0000000000"},
      {Frame(0x1E, {{kAdmin, 4}, {2, 1}, {1, 2}, {1, 1}, {1234, 4}}), "********020100" "01********"},
      {Frame(0x1E, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 1}, {7, 1}}), "********010100" "0107"},
      {Frame(0xFC, {}), ""},
      {Bytes{0x16}, ""},
      {Bytes{0x61, 0x01}, "01"},  // no password field
      {Bytes{0xEE, 0x01, 0x02}, "****"},  // a code nobody knows: nothing of it is shown
  };
  for (const Case& c : cases) EXPECT_EQ(Reg().ParamsText(c.command), c.text) << Hex(c.command);
}

}  // namespace
}  // namespace frsim::test
