// Fault injection: what each fault does on the line, and that one seed gives
// the same faults again.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "line/link_keeper.h"
#include "line_fixture.h"

namespace frsim {
namespace {

using namespace line_test;

FaultPlan Once(FaultKind kind, std::uint64_t at, unsigned delay_ms = 1000) {
  FaultPlan plan;
  plan[kind].once = at;
  plan.delay_ms = delay_ms;
  return plan;
}

std::vector<bool> Strikes(FaultInjector& faults, FaultKind kind, int count) {
  std::vector<bool> struck;
  for (int i = 0; i < count; ++i) struck.push_back(faults.Strikes(kind));
  return struck;
}

TEST(FaultInjector, RulesStrikeAsWrittenAndKindsKeepTheirOwnStreams) {
  FaultPlan plan;
  plan.seed = 42;
  plan[FaultKind::kDropByte].once = 3;
  plan[FaultKind::kJunkEnq].rate = 1;
  plan[FaultKind::kDelay].rate = 0.5;
  FaultInjector faults(plan);
  EXPECT_EQ(Strikes(faults, FaultKind::kDropByte, 5), std::vector<bool>({false, false, true, false, false}));
  EXPECT_EQ(Strikes(faults, FaultKind::kJunkEnq, 4), std::vector<bool>(4, true));
  EXPECT_EQ(Strikes(faults, FaultKind::kSilent, 50), std::vector<bool>(50, false));
  const std::vector<bool> delays = Strikes(faults, FaultKind::kDelay, 64);
  EXPECT_NE(delays, std::vector<bool>(64, false));
  EXPECT_NE(delays, std::vector<bool>(64, true));

  // The same seed without the other rules: the delay stream is unmoved.
  FaultPlan alone;
  alone.seed = 42;
  alone[FaultKind::kDelay].rate = 0.5;
  FaultInjector again(alone);
  EXPECT_EQ(Strikes(again, FaultKind::kDelay, 64), delays);

  // Armed (from the control socket), a kind strikes at its next opportunity, once.
  faults.Arm(FaultKind::kPowerCut);
  EXPECT_EQ(Strikes(faults, FaultKind::kPowerCut, 3), std::vector<bool>({true, false, false}));
}

class LineFaults : public LineTest {};

const Bytes kAnswer = {0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE};  // the first command's answer, intact

TEST_F(LineFaults, DamagedAnswerFrameIsHeldIntactAndSentWholeAfterNak) {
  for (const FaultKind kind : {FaultKind::kDropByte, FaultKind::kCorruptCheck}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Start({}, Once(kind, 1));
    Open();
    host.Send(Framed({0xFC}));
    const Bytes got = host.ReceiveUntilQuiet(kNoAnswer);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], ACK);
    const Bytes frame(got.begin() + 1, got.end());
    EXPECT_NE(Hex(frame), Hex(kAnswer));
    EXPECT_EQ(frame.size(), kind == FaultKind::kDropByte ? kAnswer.size() - 1 : kAnswer.size()) << Hex(frame);
    host.Send({NAK});
    Bytes resent = {ACK};
    resent.insert(resent.end(), kAnswer.begin(), kAnswer.end());
    Exchange({ENQ}, resent);
    EXPECT_EQ(line().commands().size(), 1u);
    host.Close();
  }
}

TEST_F(LineFaults, JunkAndSilenceAnswerEnqWrongly) {
  Start({}, Once(FaultKind::kJunkEnq, 1));
  Open();
  host.Send({ENQ});
  const Bytes junk = host.Receive(1);
  ASSERT_EQ(junk.size(), 1u);
  for (const std::uint8_t meaningful : {ENQ, ACK, NAK, std::uint8_t{0x02}}) EXPECT_NE(junk[0], meaningful);
  Exchange({ENQ}, {NAK});
  host.Close();

  Start({}, Once(FaultKind::kSilent, 1));
  Open();
  Unanswered({ENQ});
  Exchange({ENQ}, {NAK});
}

TEST_F(LineFaults, SilenceOnAFrameLeavesItUnexecuted) {
  Start({}, Once(FaultKind::kSilent, 1));
  Open();
  Unanswered(Framed({0xFC}));
  Exchange({ENQ}, {NAK});
  EXPECT_TRUE(line().commands().empty());
  Exchange(Framed({0xFC}), {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
}

TEST_F(LineFaults, StaleAnswerIsTheLastAnswerHeldAgainWithoutRunningAnything) {
  Start({}, Once(FaultKind::kStaleAnswer, 1));
  Open();
  Exchange(Framed({0xFC}), {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
  host.Send({ACK});
  // The host's next poll finds an answer it never asked for, as after a lost exchange.
  Exchange({ENQ}, {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
  host.Send({ACK});
  Exchange({ENQ}, {NAK});
  EXPECT_EQ(line().commands().size(), 1u);
  EXPECT_EQ(serial_host::ReadLines(line().journal_path()).size(), 1u);
}

TEST_F(LineFaults, DelayHoldsTheAnswerBack) {
  Start({}, Once(FaultKind::kDelay, 1, 300));
  Open();
  const auto sent = std::chrono::steady_clock::now();
  host.Send(Framed({0xFC}));
  EXPECT_EQ(Hex(host.Receive(1)), "06");
  EXPECT_EQ(Hex(host.Receive(kAnswer.size())), Hex(kAnswer));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
}

TEST_F(LineFaults, VanishCutsTheAnswerAndEndsTheDevice) {
  Start({}, Once(FaultKind::kVanish, 1));
  Open();
  host.Send(Framed({0xFC}));
  EXPECT_EQ(line().Join(), Device::End::kVanished);
  EXPECT_EQ(Hex(host.ReceiveUntilQuiet(kNoAnswer)), "06 02 03 FC");
  EXPECT_EQ(line().commands().size(), 1u);
}

TEST_F(LineFaults, PowerCutEndsTheDeviceAfterTheCommandRanBeforeItsAnswer) {
  Start({}, Once(FaultKind::kPowerCut, 2));  // the second executed command
  Open();
  Exchange(Framed({0xFC}), {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
  host.Send({ACK});
  host.Send(Framed({0x11, 0x01, 0x02}));
  EXPECT_EQ(line().Join(), Device::End::kPowerCut);
  EXPECT_EQ(Hex(host.ReceiveUntilQuiet(kNoAnswer)), "06");  // the frame was taken; no answer left
  EXPECT_EQ(line().commands().size(), 2u);
  const std::vector<std::string> journal = serial_host::ReadLines(line().journal_path());
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].substr(25), "1 FC 00");
  EXPECT_EQ(journal[1].substr(25), "2 11 00 ****");
}

// A host that polls and sends commands without looking at the answers, so
// that the device hears the same bytes in every run; what comes back, and the
// journal, then depend on the faults alone.
struct ScriptRun {
  Bytes received;
  std::vector<std::string> journal_codes;
};

ScriptRun RunScript(const FaultPlan& plan) {
  SimulatedLine line({}, plan);
  serial_host::Host host;
  ScriptRun run;
  if (!host.Open(line.link_path(), 2400)) return run;
  Bytes script;
  for (std::uint8_t i = 0; i < 24; ++i) {
    const Bytes frame = Framed({static_cast<std::uint8_t>(0x10 + i % 4), 30, 0, 0, 0});
    script.push_back(ENQ);
    script.insert(script.end(), frame.begin(), frame.end());
    script.push_back(i % 3 == 0 ? NAK : ACK);
    script.push_back(ENQ);
    script.push_back(ACK);
  }
  host.Send(script);
  run.received = host.ReceiveUntilQuiet(kNoAnswer);
  line.Stop();
  for (const std::string& entry : serial_host::ReadLines(line.journal_path()))
    run.journal_codes.push_back(entry.substr(25));
  return run;
}

TEST(LineFaultSeed, OneSeedGivesTheSameFaultsByteForByte) {
  FaultPlan plan;
  plan.seed = 7;
  plan.delay_ms = 5;
  for (const FaultKind kind : {FaultKind::kDropByte, FaultKind::kCorruptCheck, FaultKind::kJunkEnq, FaultKind::kSilent,
                               FaultKind::kStaleAnswer, FaultKind::kDelay}) {
    plan[kind].rate = 0.15;
  }
  plan[FaultKind::kVanish].once = 20;
  const ScriptRun first = RunScript(plan);
  const ScriptRun second = RunScript(plan);
  EXPECT_EQ(Hex(first.received), Hex(second.received));
  EXPECT_EQ(first.journal_codes, second.journal_codes);

  const ScriptRun clean = RunScript(FaultPlan{});
  EXPECT_EQ(clean.journal_codes.size(), 24u);
  EXPECT_NE(Hex(first.received), Hex(clean.received));
  plan.seed = 8;
  EXPECT_NE(Hex(RunScript(plan).received), Hex(first.received));
}

// After a power cut the pseudo-terminal and its link outlive frsim in a keeper
// (a frsim started again taking the link over is the end-to-end test's): the
// keeper ends when its time is up, removing its link, or when the link is gone.
TEST(LinkKeeper, KeepsTheLineUntilItsTimeIsUpOrItsLinkIsGone) {
  struct Case {
    const char* name;
    std::chrono::milliseconds keep_for;
    bool remove_link;
  };
  const Case cases[] = {{"time up", std::chrono::milliseconds(100), false}, {"link gone", kLinkKeepTime, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial_host::ScratchDir dir;
    const std::string link = dir.File("ttyFR");
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master) | unlockpt(master), 0);
    const std::string slave_path = ptsname(master);
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int host = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);  // a host's port
    ASSERT_EQ(symlink(slave_path.c_str(), link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(KeepLink(master, slave, SlaveWatch{}, link, slave_path, c.keep_for, error)) << error;
    close(master);  // as frsim ends: the line is the keeper's alone
    close(slave);
    if (c.remove_link) std::filesystem::remove(link);
    pollfd hangup{host, 0, 0};
    EXPECT_EQ(poll(&hangup, 1, 20000), 1);  // the keeper let go of the line
    EXPECT_NE(hangup.revents & POLLHUP, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    close(host);
  }
}

}  // namespace
}  // namespace frsim
