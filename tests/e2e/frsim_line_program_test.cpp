// The frsim program as a user runs it: its options, its link, its journal and
// state with the real register behind the line, and its clean end on a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frsim_process.h"
#include "support/serial_host.h"
#include "support/tcp_peer.h"

namespace {

using namespace frsim_e2e;

TEST(FrsimProgram, BadOptionsAreRefusedAndHelpIsShown) {
  // Status 0 is for help, 2 for a command line frsim cannot accept, with a pointer to --help, and
  // 1 for well-formed options naming something it cannot use.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: frsim (--link PATH | --device PATH) [OPTION]...", ""},
      {{}, 2, "", "frsim: give exactly one of --link PATH and --device PATH\nTry 'frsim --help' for the options.\n"},
      {{"--link", "x", "--speed", "9"},
       2,
       "",
       "frsim: --speed takes a whole number from 0 to 6, not '9'\nTry 'frsim --help' for the options.\n"},
      {{"--device", "/nonexistent/tty"}, 1, "", "frsim: cannot open /nonexistent/tty: No such file or directory\n"},
      {{"--device", "/dev/null"}, 1, "", "frsim: /dev/null is not a terminal device\n"},
      {{"--link", "x", "--tape", "/nonexistent"}, 1, "", "frsim: tape directory /nonexistent is not a directory\n"},
      {{"--link", "x", "--state", "/nonexistent/fr.state"},
       1,
       "",
       "frsim: state file /nonexistent/fr.state: /nonexistent is not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    Frsim frsim(c.args);
    // Wait comes before Out and Err because those read until the stream closes, which needs frsim
    // to have ended.
    EXPECT_EQ(frsim.Wait(), c.status);
    // Only as much output as the row gives is compared, so the help row pins its first line and an
    // empty `out` checks nothing; standard error must match in full.
    EXPECT_EQ(frsim.Out().substr(0, c.out.size()), c.out);
    EXPECT_EQ(frsim.Err(), c.err);
  }
}

TEST(FrsimProgram, ServesTheRegisterThroughItsLinkAndEndsCleanlyOnASignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    serial_host::ScratchDir dir;
    const std::string link = dir.File("ttyFR");
    Frsim frsim({"--link", link, "--speed", "2", "--journal", dir.File("journal"), "--state", dir.File("state")});
    // ServingLine blocks until frsim prints a full line, so the link can be opened right after it
    // without polling.
    ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
    serial_host::Host host;
    ASSERT_TRUE(host.Open(link, 9600));
    // With no answer pending, ENQ is met with NAK (0x15).
    host.Send({ENQ});
    EXPECT_EQ(Hex(host.Receive(1)), "15");
    const Bytes answer = Command(host, {0xFC});
    // The shortest good answer is six bytes: ACK, STX, length, command code, result code and check
    // byte. The indexing below relies on this.
    ASSERT_GE(answer.size(), 6u) << Hex(answer);
    // The length is taken from the answer itself, so this pins the frame's start without fixing
    // how long the device type is.
    EXPECT_EQ(Hex(Bytes(answer.begin(), answer.begin() + 5)), "06 02 " + Hex(Bytes{answer[2]}) + " FC 00");
    std::uint8_t check = 0;
    // The check byte is the XOR of everything from the length byte up to itself, without ACK and
    // STX. For the answer 06 02 02 14 00 16 that is 02 ^ 14 ^ 00 = 16.
    for (std::size_t i = 2; i + 1 < answer.size(); ++i) check ^= answer[i];
    EXPECT_EQ(answer.back(), check) << Hex(answer);
    // ACK takes the answer off the register's hands, so the ENQ behind it finds nothing pending
    // and gets NAK again.
    host.Send({ACK, ENQ});
    EXPECT_EQ(Hex(host.Receive(1)), "15");

    frsim.Signal(signal);
    EXPECT_EQ(frsim.Wait(), 0) << frsim.Err();
    // Exists uses lstat, so a link left dangling would still count as present and fail here.
    EXPECT_FALSE(Exists(link));
    const std::vector<std::string> journal = serial_host::ReadLines(dir.File("journal"));
    ASSERT_EQ(journal.size(), 1u);
    // The first 25 characters are left out of the comparison; the rest is command number, command
    // code and result code. The ENQ exchanges leave no lines of their own.
    EXPECT_EQ(journal[0].substr(25), "1 FC 00");
    EXPECT_TRUE(Exists(dir.File("state")));
  }
}

TEST(FrsimProgram, ExchangeParametersMoveTheLineAndTheRegisterReportsTheLineSpeed) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  // Every run below shares this state file and none of these options names a speed, so each run
  // depends on what the one before it stored.
  const std::vector<std::string> args = {"--link", link, "--admin-password", "4321", "--state", dir.File("state")};
  {
    Frsim frsim(args);
    ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
    std::ifstream cmdline("/proc/" + std::to_string(frsim.pid()) + "/cmdline");
    const std::string shown((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(shown.find("4321"), std::string::npos) << "the password stays visible to every user";

    serial_host::Host host;
    ASSERT_TRUE(host.Open(link, 2400));
    // 4321 = 0x10E1, sent least significant byte first; port 0, speed code 2, time-out byte 100.
    EXPECT_EQ(Hex(Command(host, {0x14, 0xE1, 0x10, 0, 0, 0, 2, 100})), "06 02 02 14 00 16");
    // The answer and this NAK still arrive at 2400 baud. Only the next ENQ meets silence, which
    // shows that the switch waits for the exchange to finish.
    host.Send({ACK, ENQ});
    EXPECT_EQ(Hex(host.Receive(1)), "15");
    host.Send({ENQ});
    EXPECT_EQ(Hex(host.ReceiveUntilQuiet(400ms)), "");
    ASSERT_TRUE(host.SetBaud(9600));
    // The register's own reading of the port: speed code 2, time-out byte 100.
    EXPECT_EQ(Hex(Command(host, {0x15, 0xE1, 0x10, 0, 0, 0})), "06 02 04 15 00 02 64 77");
    frsim.Signal(SIGTERM);
    EXPECT_EQ(frsim.Wait(), 0) << frsim.Err();
  }
  // Restarted without --speed, it serves at the speed it stored, where a driver that followed the switch looks.
  {
    // This run gets no signal, so the destructor ends it with SIGKILL at the closing brace. The
    // next run has to start over the link left behind and find the state already stored.
    Frsim frsim(args);
    const std::string serving = frsim.ServingLine();
    // The newline is part of the match: it rules out a note about a replaced speed after the port.
    EXPECT_NE(serving.find("at 9600 baud, port 0\n"), std::string::npos) << serving << frsim.Err();
    serial_host::Host host;
    ASSERT_TRUE(host.Open(link, 9600));
    EXPECT_EQ(Hex(Command(host, {0x15, 0xE1, 0x10, 0, 0, 0})), "06 02 04 15 00 02 64 77");
  }
  // Only an explicit --speed moves it, and says so.
  {
    std::vector<std::string> explicit_speed = args;
    explicit_speed.insert(explicit_speed.end(), {"--speed", "0"});
    Frsim frsim(explicit_speed);
    const std::string serving = frsim.ServingLine();
    EXPECT_NE(serving.find("at 2400 baud, port 0 (--speed 0 replaces the stored speed code 2)\n"), std::string::npos)
        << serving << frsim.Err();
    serial_host::Host host;
    ASSERT_TRUE(host.Open(link, 2400));
    // Only the speed code differs from the earlier reading, 00 for 02, which turns the check byte
    // from 77 into 75; the time-out byte 0x64 (100) is kept.
    EXPECT_EQ(Hex(Command(host, {0x15, 0xE1, 0x10, 0, 0, 0})), "06 02 04 15 00 00 64 75");
  }
  // The replacement is kept, whether a command changed the state after it or not.
  Frsim frsim(args);
  const std::string serving = frsim.ServingLine();
  EXPECT_NE(serving.find("at 2400 baud, port 0\n"), std::string::npos) << serving << frsim.Err();
}

TEST(FrsimProgram, TheClockOffsetIsKeptAndAGivenOneSaysWhatItReplaces) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  // Runs one frsim from start to end and returns the serving line from " port 0" on. It must have
  // ended before the next call, since a second frsim on the same state is refused.
  const auto serve = [&](const std::string& offset, bool command) {
    Frsim frsim({"--link", link, "--state", dir.File("state"), "--clock-offset", offset});
    const std::string serving = frsim.ServingLine();
    if (command) {
      serial_host::Host host;
      EXPECT_TRUE(host.Open(link, 2400));
      // 24 bytes are ACK, STX, a length byte of 20, the 20 bytes it counts, and the check byte.
      EXPECT_EQ(Command(host, {0xFC}).size(), 24u);  // ACK, then the frame of the device type
    }
    frsim.Signal(SIGTERM);
    EXPECT_EQ(frsim.Wait(), 0) << frsim.Err();
    return serving.substr(serving.find(" port 0"));
  };
  EXPECT_EQ(serve("3600", true), " port 0\n");  // a fresh register: nothing replaced
  EXPECT_EQ(serve("-60", false), " port 0 (--clock-offset -60 replaces the stored clock offset +3600)\n");
  EXPECT_EQ(serve("-60", false), " port 0\n");  // the replacement was kept without a command
}

TEST(FrsimProgram, ServesATcpLineToOneClientAtATime) {
  serial_host::ScratchDir dir;
  // Port 0 lets the system pick a free port; the real number is read back from the serving line.
  Frsim frsim({"--link", "tcp://127.0.0.1:0", "--speed", "2", "--journal", dir.File("journal")});
  const std::string serving = frsim.ServingLine();
  const std::string prefix = "frsim: serving tcp://127.0.0.1:";
  ASSERT_EQ(serving.rfind(prefix, 0), 0u) << serving << frsim.Err();
  // stoi stops at the first character that is not a digit, so the text after the port does no
  // harm.
  const int port = std::stoi(serving.substr(prefix.size()));
  EXPECT_NE(serving.find(" at 9600 baud, port 0\n"), std::string::npos) << serving;

  kaldo_test::TcpClient first(port);
  first.Send({ENQ});
  // This round trip proves that the first client is being served before the second one connects.
  EXPECT_EQ(Hex(first.Receive(1)), "15");
  // While it is there, a newcomer is turned away.
  kaldo_test::TcpClient second(port);
  EXPECT_TRUE(second.WaitClosed());
  first.Send({ENQ});
  EXPECT_EQ(Hex(first.Receive(1)), "15");
  // Once it has gone, the next one takes its place.
  first.Close();
  kaldo_test::TcpClient third(port);
  third.Send(Framed({0xFC}));
  const Bytes answer = third.Receive(5);
  // The 5 counts characters of the hex text, not bytes: "06 02" is ACK and STX.
  EXPECT_EQ(Hex(answer).substr(0, 5), "06 02") << Hex(answer);
  frsim.Signal(SIGTERM);
  EXPECT_EQ(frsim.Wait(), 0) << frsim.Err();
  // Only the third client sent a command; the ENQs of the first are not journaled.
  EXPECT_EQ(serial_host::ReadLines(dir.File("journal")).size(), 1u);
}

TEST(FrsimProgram, TheLinkIsGuardedByALockBesideIt) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  // The temporary stream closes at the end of the statement, so the text is on disk before frsim
  // starts.
  std::ofstream(link) << "keep me\n";
  Frsim refused({"--link", link});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(refused.Err(), "frsim: " + link + " exists and is not a symbolic link\n");
  EXPECT_EQ(serial_host::ReadLines(link), std::vector<std::string>{"keep me"});

  // Links a killed frsim left behind, dangling or leading to a terminal another program holds now: replaced.
  for (const std::string& target : {dir.File("gone"), std::string("/dev/null")}) {
    // Removes the plain file on the first pass. On the second frsim has already taken its link
    // away, and remove accepts a missing path.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    Frsim frsim({"--link", link});
    ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
    // The link must now lead to a pseudo-terminal, not to the old target.
    EXPECT_TRUE(std::filesystem::read_symlink(link).string().starts_with("/dev/pts/"));

    // While it serves, a second frsim keeps off and says why.
    Frsim second({"--link", link});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Err(), "frsim: another frsim serves at " + link + " (" + link + ".lock is locked)\n");
    EXPECT_TRUE(std::filesystem::read_symlink(link).string().starts_with("/dev/pts/"));

    frsim.Signal(SIGTERM);
    EXPECT_EQ(frsim.Wait(), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(link + ".lock"));  // never deleted: a lock file that goes lets two frsims in
  }

  // A SIGKILL leaves the link behind; the next frsim takes its place.
  {
    Frsim killed({"--link", link});
    ASSERT_NE(killed.ServingLine().find(link), std::string::npos) << killed.Err();
    killed.Signal(SIGKILL);
    // Wait reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(Exists(link));
  Frsim next({"--link", link});
  EXPECT_NE(next.ServingLine().find(link), std::string::npos) << next.Err();
}

TEST(FrsimProgram, VanishingMidAnswerTakesTheLinkAway) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  // The number after @ selects the command the fault strikes, here the first of the run.
  Frsim frsim({"--link", link, "--fault", "vanish@1"});
  ASSERT_NE(frsim.ServingLine().find(link), std::string::npos) << frsim.Err();
  serial_host::Host host;
  ASSERT_TRUE(host.Open(link, 2400));
  host.Send(Framed({0xFC}));
  // No signal is sent: the fault itself ends frsim, and with status 0.
  EXPECT_EQ(frsim.Wait(), 0);
  EXPECT_NE(frsim.Err().find("vanished"), std::string::npos);
  EXPECT_FALSE(Exists(link));
}

TEST(FrsimProgram, ASecondFrsimOnTheSameStateIsRefused) {
  serial_host::ScratchDir dir;
  Frsim first({"--link", dir.File("ttyFR"), "--state", dir.File("state")});
  ASSERT_NE(first.ServingLine().find("ttyFR"), std::string::npos) << first.Err();
  // The links differ, so only the shared state file can cause the refusal.
  Frsim second({"--link", dir.File("ttyFR2"), "--state", dir.File("state")});
  ASSERT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Err(), "frsim: another frsim keeps its state in " + dir.File("state") + " (" + dir.File("state") +
                              ".lock is locked)\n");
  EXPECT_FALSE(Exists(dir.File("ttyFR2")));
}

TEST(FrsimProgram, DamagedStateFileIsRefusedBeforeTheLineAppears) {
  serial_host::ScratchDir dir;
  std::ofstream(dir.File("state")) << "not a register\n";
  Frsim frsim({"--link", dir.File("ttyFR"), "--state", dir.File("state")});
  EXPECT_EQ(frsim.Wait(), 1);
  // Only the prefix is pinned, leaving the wording of the complaint free.
  EXPECT_TRUE(frsim.Err().starts_with("frsim: ")) << frsim.Err();
  EXPECT_FALSE(Exists(dir.File("ttyFR")));
}

}  // namespace
