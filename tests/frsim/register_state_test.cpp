// The state file: the register survives a restart, a damaged file is refused
// whole, and a state that cannot be kept is not acted on.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "register/state_file.h"
#include "register_fixture.h"

namespace frsim::test {
namespace {

class RegisterStateTest : public RegisterDirTest {
 protected:
  void SetUp() override {
    RegisterDirTest::SetUp();
    state_file_ = (dir_ / "register.state").string();
  }

  // A register with a shift, a changed table, a fiscalization and one closed shift.
  void MakeHistory() {
    Ok(Frame(0x60, {{0, 4}, {87654321, 4}}));
    Ok(Frame(0x65, {{0, 4}, {777, 4}, {1122334455, 5}, {7700000001, 6}}));
    Ok(Frame(0x1E, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 1}, {12, 1}}));
    Ok(Sale(kCashier, 1000, 2500));
    Ok(Close(kCashier, 2500));
    Ok(Password(0x41, kAdmin));
    Ok(Sale(kCashier, 3000, 1000));  // a receipt left open in shift 2
  }

  std::string ReadFile() const {
    std::ifstream in(state_file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void WriteFile(const std::string& bytes) const {
    std::ofstream(state_file_, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Restarts the register on its file with the control tape filled up to
  // `documents` (copies of its last one): a tape that took years to fill.
  void FillTape(std::size_t documents) {
    register_.reset();
    State state;
    std::string reason;
    ASSERT_TRUE(DecodeState(ReadFile(), state, reason)) << reason;
    ASSERT_FALSE(state.documents.empty());
    while (state.documents.size() < documents) {
      state.documents.push_back(state.documents.back());
      state.documents.back().kpk = ++state.last_kpk;
    }
    WriteFile(EncodeState(state));
    ASSERT_TRUE(Reg().Load(reason)) << reason;
  }
  std::uint32_t LastKpk() {
    const Bytes answer = Ok(Password(0xAB, kAdmin));
    return answer[2] | answer[3] << 8 | answer[4] << 16 | static_cast<std::uint32_t>(answer[5]) << 24;
  }
  bool TapeFull() { return Ok(Password(0xAD, kAdmin)).back() == 1; }
};

TEST_F(RegisterStateTest, EverythingSurvivesARestart) {
  MakeHistory();
  const Bytes status_before = Ok(Password(0x11, kCashier));
  register_.reset();

  std::string error;
  ASSERT_TRUE(Reg().Load(error)) << error;
  EXPECT_EQ(Ok(Password(0x11, kCashier)), status_before);  // shift, receipt, counters, serial, INN, number in hall
  EXPECT_EQ(Ok(Password(0x89, kCashier)), (Bytes{0x89, 0, 1, 0xB8, 0x0B, 0, 0, 0}));  // the open receipt: 30.00
  Ok(Close(kCashier, 3000));
  EXPECT_EQ(Ok(Frame(0x69, {{777, 4}, {1, 1}}))[6], 0xF7);  // fiscalization kept: the RNM's low byte (0x42E576F7)
  const Bytes sums = Ok(Frame(0x62, {{kAdmin, 4}, {0, 1}}));
  EXPECT_EQ(sums[3] | sums[4] << 8, 2500);  // shift 1 in the fiscal memory
  Ok(Password(0x41, kAdmin));
  EXPECT_EQ(Error(Frame(0x60, {{777, 4}, {1, 4}})), 0x12);  // the factory number stays entered
}

TEST_F(RegisterStateTest, TheClockKeepsTheBenchsMovesAcrossARestart) {
  std::string error;
  ASSERT_TRUE(Reg().Load(error)) << error;
  EXPECT_EQ(Reg().Control("clock +172800"), "ok 2026-12-24T13:00:00");
  Ok(Sale(kCashier, 1000, 100));
  Ok(Close(kCashier, 100));
  Ok(Password(0x41, kAdmin));  // a fiscal memory record two days ahead of the host
  register_.reset();

  // A power cut later the register's clock has not fallen behind its own last record.
  ASSERT_TRUE(Reg().Load(error)) << error;
  EXPECT_EQ(Reg().Control("clock +0"), "ok 2026-12-24T13:00:00");
  Ok(Sale(kCashier, 1000, 100));
  EXPECT_EQ(Reg().replaced_clock_offset(), std::nullopt);

  // An offset given at start replaces the kept one, for this run and the next ones.
  for (const std::optional<std::int64_t> given : {std::optional<std::int64_t>(-60), std::optional<std::int64_t>()}) {
    RegisterOptions options = Options();
    options.clock_offset = given;
    register_ = std::make_unique<Register>(options);
    ASSERT_TRUE(Reg().Load(error)) << error;
    EXPECT_EQ(Reg().replaced_clock_offset(), given ? std::optional<std::int64_t>(172800) : std::nullopt);
    EXPECT_EQ(Reg().Control("clock +0"), "ok 2026-12-22T12:59:00");
    Ok(Password(0x11, kCashier));  // nothing changed but the offset, and that is kept
  }
}

TEST_F(RegisterStateTest, OneRegisterAtATimeKeepsItsStateInAFile) {
  std::string error;
  ASSERT_TRUE(Reg().Load(error)) << error;
  Ok(Sale(kCashier, 1000, 100));
  // A second register on the file would write its stale memory over the first one's receipts.
  for (const bool fresh_file : {false, true}) {
    SCOPED_TRACE(fresh_file);
    Register second(Options());
    EXPECT_FALSE(second.Load(error));
    EXPECT_EQ(error, "another frsim keeps its state in " + state_file_ + " (" + state_file_ + ".lock is locked)");
    std::filesystem::remove(state_file_);  // not yet written: the lock guards it all the same
  }
  register_.reset();  // the lock goes with its register
  ASSERT_TRUE(Reg().Load(error)) << error;
  EXPECT_TRUE(std::filesystem::exists(state_file_ + ".lock"));
}

TEST_F(RegisterStateTest, AFullControlTapeTakesNoNewReceiptButTheShiftAlwaysCloses) {
  Ok(Frame(0x60, {{0, 4}, {87654321, 4}}));
  Ok(Frame(0x65, {{0, 4}, {777, 4}, {1122334455, 5}, {7700000001, 6}}));  // the tape is activated
  Ok(Sale(kCashier, 1000, 2500));
  Ok(Close(kCashier, 2500));
  FillTape(kControlTapeCapacity - 2);

  // The last receipt that leaves the shift's daily report its place.
  Ok(Sale(kCashier, 1000, 100));
  Ok(Close(kCashier, 100));
  EXPECT_EQ(LastKpk(), kControlTapeCapacity - 1);
  EXPECT_TRUE(TapeFull());
  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0xA7);
  Ok(Frame(0x50, {{kCashier, 4}, {100, 5}}));  // cash in is no control tape document
  Ok(Password(0x40, kCashier));
  Ok(Password(0x41, kAdmin));  // the shift closes, its report the tape's last document
  EXPECT_EQ(LastKpk(), kControlTapeCapacity);

  // Nothing opens a shift that could not be closed on the tape; queries and reports go on.
  EXPECT_EQ(Error(Sale(kCashier, 1000, 100)), 0xA7);
  EXPECT_EQ(Error(Frame(0x50, {{kCashier, 4}, {100, 5}})), 0xA7);
  Ok(Frame(0xB4, {{kAdmin, 4}, {1, 2}}));
  Ok(Password(0xA9, kAdmin));
  Ok(Frame(0x67, {{777, 4}, {0, 1}, {1, 2}, {2, 2}}));
}

TEST_F(RegisterStateTest, AReceiptLeftOpenOnAFullTapeIsAnnulledAndTheShiftCloses) {
  // A tape an older frsim filled while a receipt was open.
  Ok(Frame(0x60, {{0, 4}, {87654321, 4}}));
  Ok(Frame(0x65, {{0, 4}, {777, 4}, {1122334455, 5}, {7700000001, 6}}));
  Ok(Sale(kCashier, 1000, 2500));
  Ok(Close(kCashier, 2500));
  Ok(Sale(kCashier, 1000, 100));
  FillTape(kControlTapeCapacity);
  EXPECT_EQ(Error(Close(kCashier, 100)), 0xA7);  // no place left for it
  Ok(Password(0x88, kCashier));
  Ok(Password(0x41, kAdmin));  // on the fiscal memory, with no place on the tape
  EXPECT_EQ(LastKpk(), kControlTapeCapacity);
  EXPECT_EQ(Ok(Password(0x11, kCashier))[17 - 2], 4);  // the shift is closed
}

TEST_F(RegisterStateTest, DamagedFilesAreRefusedWhole) {
  MakeHistory();
  register_.reset();
  const std::string good = ReadFile();
  ASSERT_GT(good.size(), 100u);
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  const std::string damages[] = {
      flipped,
      good.substr(0, good.size() - 1),
      good.substr(0, 20),
      "",
      "not a state file at all",
      good + "x",
  };
  for (const std::string& damaged : damages) {
    WriteFile(damaged);
    register_.reset();
    std::string error;
    EXPECT_FALSE(Reg().Load(error)) << damaged.size();
    EXPECT_NE(error.find(state_file_), std::string::npos) << error;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    // Nothing of it was taken: the register is fresh.
    const Bytes status = Run(Password(0x11, kCashier));
    ASSERT_EQ(status.size(), 48u);
    EXPECT_EQ(status[17 - 2], 4);
    EXPECT_EQ(status[34 - 2], 0xFF);  // no factory number
  }
  std::string older = good;
  older[7] = '1';
  WriteFile(older);
  register_.reset();
  std::string error;
  EXPECT_FALSE(Reg().Load(error));
  EXPECT_NE(error.find("written by another version of frsim"), std::string::npos) << error;
}

TEST_F(RegisterStateTest, AFileOfThePreviousLayoutLoadsWithTheClockUnmoved) {
  MakeHistory();
  EXPECT_EQ(Reg().Control("clock +3600"), "ok 2026-12-22T14:00:00");
  const Bytes status = Ok(Password(0x11, kCashier));
  register_.reset();
  // The layout before the clock offset was kept: the same fields without it.
  const std::string current = ReadFile();
  std::string previous = current.substr(0, current.size() - 4 - 8);
  previous[7] = '2';
  WriteFile(WithChecksum(previous));
  std::string error;
  ASSERT_TRUE(Reg().Load(error)) << error;
  EXPECT_EQ(Reg().Control("clock +0"), "ok 2026-12-22T13:00:00");
  Bytes unmoved = status;
  unmoved[30 - 2] = 13;  // the hour in the status
  EXPECT_EQ(Ok(Password(0x11, kCashier)), unmoved);
}

TEST_F(RegisterStateTest, StateThatCannotBeKeptIsNotActedOn) {
  state_file_ = (dir_ / "missing-directory" / "register.state").string();
  tape_dir_ = dir_.string();
  const Bytes answer = Run(Sale(kCashier, 1000, 100));
  EXPECT_EQ(answer, (Bytes{0x80, 0x74}));
  EXPECT_EQ(Run(Password(0x11, kCashier)), (Bytes{0x11, 0x74}));  // and every later command likewise
  // The sale that did not happen is not on the paper either.
  for (const char* tape : {"receipt-tape.txt", "control-tape.txt"}) {
    const std::filesystem::path path = dir_ / tape;
    EXPECT_EQ(std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0u, 0u) << tape;
  }
}

}  // namespace
}  // namespace frsim::test
