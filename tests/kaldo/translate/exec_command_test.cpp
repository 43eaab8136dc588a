/*
 * Runs ExecCommand against a scripted pseudo-terminal device and checks the reply text, the
 * ResultCode left behind and, for command 0x14, the changes to line speed, time-out and kaldo.cfg.
 * Speed code, time-out, cfg path and field size are globals that outlive a call, so the Exec
 * fixture gives them known values and resets them after each test. ExecCommand reads them when it
 * is called, so a test must set them, and script its device, beforehand. The Rewrite tests call
 * RewriteCfgFile directly to pin down which files it replaces and what it preserves.
 */
#include "translate/exec_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kaldo/link/link_fixture.h"
#include "link/protocol.h"
#include "support/wire_client.h"
#include "translate/layouts.h"

namespace kaldo::translate {
namespace {

using kaldo_test::Bytes;
using kaldo_test::Frame;
using kaldo_test::Join;
using R = kaldo_test::PtyRule;

constexpr std::uint8_t sENQ = 0x05, sACK = 0x06, sNAK = 0x15;

// A device that answers every command frame with `answer`.
std::vector<R> Answering(const Bytes& answer) {
  // Each ENQ gets a NAK, both before and after the frame; the frame itself gets an ACK followed
  // directly by the framed answer.
  return {R::OnByte(sENQ).Answer({sNAK}).Times(1), R::OnFrame().Answer(Join({{sACK}, Frame(answer)})),
          R::OnByte(sENQ).Answer({sNAK})};
}

// Reads the speed from the terminal settings themselves, so a test sees what was really set on the
// line and not just the value in BD_.
speed_t LineSpeed(const kaldo_test::PtyDevice& device) {
  const termios settings = device.LineSettings();
  return ::cfgetospeed(&settings);
}

class Exec : public link::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    ComNumber = 1;
    // Agrees with DSPEED=2 in kOldCfg. The accepted 0x14 commands below move to code 3, 4 or 5, so
    // a change cannot be missed.
    BD_ = 2;
    link::CurrentTimeOut = 1;
    link::isProtocol = false;
    Path = dir_.path() + "/kaldo.cfg";
    StartupCfgName.clear();
    dir_.Write("kaldo.cfg", kOldCfg);
  }
  void TearDown() override {
    BD_ = 0;
    ComNumber = 0;
    Path.clear();
    StartupCfgName.clear();
    FieldSize = 0;
    link::CurrentTimeOut = 3;
    LinkFixture::TearDown();
  }
  std::string Cfg() const { return dir_.Read("kaldo.cfg"); }
  std::string Expected(std::uint8_t speed, const std::string& path) const { return CfgFileText(speed, false, path); }

  // Has neither the header nor the PATH_D line that a rewrite adds, so finding this text unchanged
  // proves that no rewrite took place, even one to the same speed.
  const std::string kOldCfg = "DSPEED=2\r\nLOG_ON=0\r\n";
};

TEST_F(Exec, AnAccepted0x14SwitchesSpeedAndTimeOutAndRewritesTheCfg) {
  auto& device = Device(Answering({0x14, 0x00}));
  // The third parameter is the new speed code, 3, and the fourth the time-out byte: 100 / 50 gives
  // the 2 expected below.
  EXPECT_EQ(ExecCommand("30,0,3,100", 0x14), "14,00");
  EXPECT_EQ(ResultCode, 0);
  EXPECT_EQ(LineSpeed(device), B9600);  // the 0x14 itself went at the old speed
  EXPECT_EQ(BD_, 3);
  EXPECT_EQ(link::CurrentTimeOut, 2);
  const std::string expected = CfgHeader() + "\r\nDSPEED=3\r\nLOG_ON=0\r\nPATH_D=" + Path + "\r\n";
  EXPECT_EQ(Cfg(), expected) << kaldo_test::Hex(Cfg());

  EXPECT_EQ(ExecCommand("30", 0x14).substr(0, 6), "14,00");
  // The new speed reaches the line only with the next command: code 2 was 9600, code 3 is 19200.
  EXPECT_EQ(LineSpeed(device), B19200);
}

TEST_F(Exec, AnAnswerOfAnotherCommandIsNoResult) {
  auto& device = Device(Answering({0x10, 0x00, 0x1E, 0x00}));
  EXPECT_EQ(ExecCommand("30", 0x11), "");
  EXPECT_EQ(ResultCode, 1);
  // One frame only: an answer to the wrong command does not make ExecCommand send the command
  // again.
  EXPECT_EQ(device.Log().Frames(), 1);
  std::vector<std::string> errors;
  for (const std::string& line : LogTexts()) {
    if (line.rfind("ERROR", 0) == 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"ERROR ExecCommand: answer of command 0x10 to command 0x11"});
}

TEST_F(Exec, ARefusedFailedOrOther0x14LikeCommandChangesNothing) {
  struct Case {
    const char* what;
    std::vector<R> rules;
    std::uint8_t command;
    std::uint8_t result;
  };
  // ResultCode describes the exchange, not the device's verdict: an answer carrying error 0x33
  // still leaves 0, while silence leaves 1. Command 0x21 gets the same parameters and succeeds,
  // yet must not be taken for a speed change.
  const Case cases[] = {
      {"answered with an error", Answering({0x14, 0x33}), 0x14, 0},
      {"silent line", {}, 0x14, 1},
      {"0x21 accepted", Answering({0x21, 0x00}), 0x21, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device(c.rules);
    // Speed 5 and time-out 200 / 50 = 4 both differ from the starting 2 and 1, so either one
    // taking effect would show.
    ExecCommand("30,0,5,200", c.command);
    EXPECT_EQ(ResultCode, c.result);
    EXPECT_EQ(BD_, 2);
    EXPECT_EQ(link::CurrentTimeOut, 1);
    EXPECT_EQ(Cfg(), kOldCfg);
  }
}

TEST(TimeOutTicks, TimeOutByteDiv50AndZeroGivesFive) {
  // The division drops the remainder, so 1 to 49 give 0 and 255 gives 5. Zero is the exception: it
  // gives 5, not 0.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 5},   {1, 0},   {49, 0},  {50, 1}, {99, 1},
                                                         {100, 2}, {249, 4}, {250, 5}, {255, 5}};
  for (auto [byte, ticks] : cases) EXPECT_EQ(TimeOutTicks(byte), ticks) << int(byte);
}

TEST_F(Exec, SpeedCodesBeyondSixFailWithoutTouchingThePort) {
  auto& device = Device(Answering({0x11, 0x00}));
  for (std::uint8_t speed : {7, 8}) {
    BD_ = speed;
    EXPECT_EQ(ExecCommand("30", 0x11), "");
    EXPECT_EQ(ResultCode, 4);
  }
  // The speed code is checked before anything is sent, so the device has not seen even an ENQ.
  EXPECT_TRUE(device.Log().received.empty());
}

TEST_F(Exec, A0x14ThatWouldMoveTheRegisterOffARawLinesSpeedIsRefusedBeforeTheLine) {
  // Nothing listens there: a connection tried would show as an OpenCOM.
  MapCom1("tcp://127.0.0.1:1");
  // Asks for code 6 while BD_ is 2. A raw TCP line cannot follow the register to another speed, so
  // accepting this would cut the two off from each other.
  EXPECT_EQ(ExecCommand("30,0,6,100", 0x14), "");
  EXPECT_EQ(ResultCode, 4);
  EXPECT_EQ(BD_, 2);
  EXPECT_EQ(Cfg(), kOldCfg);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"ERROR ExecCommand: the line of COM1 runs at its server's speed only: "
                                                  "command 0x14 to speed code 6 refused"}));
  // At the line's own speed it goes to the line (which is not there).
  EXPECT_EQ(ExecCommand("30,0,2,150", 0x14), "");
  // Result 3 instead of 4 shows that this command passed the speed check and failed only on
  // reaching the line.
  EXPECT_EQ(ResultCode, 3);
}

TEST_F(Exec, CodesWithoutAFrameAreRefused) {
  auto& device = Device(Answering({0x70, 0x00}));
  for (std::uint8_t code : {0x70, 0x71, 0xFD, 0x1E}) {
    // 0x1E does have a frame; it is refused here only because FieldSize is one above the largest
    // size that can be framed.
    FieldSize = code == 0x1E ? kMaxFramedFieldSize + 1 : 0;
    // Cleared in each round, so that the 1 checked below comes from this call and not from the one
    // before.
    ResultCode = 0;
    EXPECT_EQ(ExecCommand("30,1,1,1,x", code), "") << int(code);
    EXPECT_EQ(ResultCode, 1) << int(code);
  }
  EXPECT_TRUE(device.Log().received.empty());
  std::vector<std::string> errors;
  for (const std::string& line : LogTexts()) {
    if (line.rfind("ERROR", 0) == 0) errors.push_back(line);
  }
  const std::vector<std::string> expected = {
      "ERROR ExecCommand: no frame for command 0x70", "ERROR ExecCommand: no frame for command 0x71",
      "ERROR ExecCommand: no frame for command 0xFD", "ERROR ExecCommand: no frame for command 0x1E"};
  EXPECT_EQ(errors, expected);
}

TEST_F(Exec, AnEmptyPathRewritesTheCfgReadAtStartUp) {
  Device(Answering({0x14, 0x00}));
  Path.clear();
  // With Path empty, this name is both the file that is rewritten and the value written as PATH_D.
  StartupCfgName = dir_.path() + "/kaldo.cfg";
  ExecCommand("30,0,4,0", 0x14);
  EXPECT_EQ(BD_, 4);
  EXPECT_EQ(link::CurrentTimeOut, 5);
  EXPECT_EQ(Cfg(), Expected(4, StartupCfgName));
}

// The new values hold in memory only: the next start would talk to the
// register at the old speed, so the log and the service's output say so.
TEST_F(Exec, AFailedRewriteKeepsTheNewValuesInMemoryAndSaysWhy) {
  struct Case {
    const char* what;
    std::string path;
    std::string reason;
  };
  ASSERT_EQ(::mkdir((dir_.path() + "/open").c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so chmod is needed to make the directory really writable by
  // everyone.
  ASSERT_EQ(::chmod((dir_.path() + "/open").c_str(), 0777), 0);
  // The target is relative to open/, so it leads to the fixture's own kaldo.cfg; a link wrongly
  // followed would show in Cfg().
  ASSERT_EQ(::symlink("../kaldo.cfg", (dir_.path() + "/open/kaldo.cfg").c_str()), 0);
  dir_.Write("ro.cfg", kOldCfg);
  ASSERT_EQ(::chmod((dir_.path() + "/ro.cfg").c_str(), 0444), 0);
  const Case cases[] = {
      {"a directory that is not there", dir_.path() + "/missing-dir/kaldo.cfg", "No such file or directory"},
      {"a link another user could have planted", dir_.path() + "/open/kaldo.cfg", "symbolic link on its way is not trusted"},
      {"a read-only file", dir_.path() + "/ro.cfg", "is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that the count of exactly one error covers this command alone.
    dir_.Write("KALDO.LOG", "");
    // The case before left 5 here, since the new speed stays in memory although the rewrite
    // failed.
    BD_ = 2;
    Device(Answering({0x14, 0x00}));
    Path = c.path;
    ::testing::internal::CaptureStderr();
    ExecCommand("30,0,5,50", 0x14);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ResultCode, 0);
    EXPECT_EQ(BD_, 5);
    EXPECT_EQ(link::CurrentTimeOut, 1);
    EXPECT_EQ(Cfg(), kOldCfg);
    std::vector<std::string> errors;
    for (const std::string& line : LogTexts()) {
      if (line.rfind("ERROR", 0) == 0) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ERROR ExecCommand: kaldo.cfg not rewritten after command 0x14 (" + c.path + "): ", 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("speed code 5 holds only until the driver stops"), std::string::npos) << errors[0];
    // The message on stderr is the log line with its six characters "ERROR " replaced by "kaldo:
    // ".
    EXPECT_EQ(said, "kaldo: " + errors[0].substr(6) + "\n");
  }
}

class Rewrite : public ::testing::Test {
 protected:
  // Gives 0 for a file that cannot be examined, so a missing file fails the comparisons with a
  // real mode.
  mode_t Mode(const std::string& name) const {
    struct stat st {};
    return ::stat((dir_.path() + "/" + name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::string Full(const std::string& name) const { return dir_.path() + "/" + name; }
  kaldo_test::TempDir dir_;
};

TEST_F(Rewrite, FollowsALinkKeepsTheModeAndLeavesNoTemporaryFile) {
  ASSERT_EQ(::mkdir(Full("real").c_str(), 0700), 0);
  dir_.Write("real/kaldo.cfg", "old");
  ASSERT_EQ(::chmod(Full("real/kaldo.cfg").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/kaldo.cfg", Full("kaldo.cfg").c_str()), 0);
  EXPECT_TRUE(RewriteCfgFile(Full("kaldo.cfg"), "new"));
  struct stat st {};
  // lstat looks at the link itself. Had the new file been put in the link's place, this would find
  // a regular file.
  ASSERT_EQ(::lstat(Full("kaldo.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir_.Read("real/kaldo.cfg"), "new");
  // 0640 differs from the 0600 that a new file gets, so the mode must have been taken from the old
  // file.
  EXPECT_EQ(Mode("real/kaldo.cfg"), 0640u);
  int entries = 0;
  // A temporary file left beside the target would make this count 2.
  for (const auto& e : std::filesystem::directory_iterator(Full("real"))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

// A link is followed only where nobody else could have planted it (the rule
// of every file the driver writes); a file that is no link is the
// installer's choice wherever it is.
TEST_F(Rewrite, OnlyLinksNobodyElseCouldPlantAreFollowed) {
  struct Case {
    const char* where;
    mode_t mode;
    bool link;
  };
  const Case cases[] = {{"private", 0700, true}, {"open-to-all", 0777, true}, {"open-plain-file", 0777, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string victim = std::string(c.where) + "-victim";
    const std::string name = std::string(c.where) + "/kaldo.cfg";
    // A plain file is rewritten in any of these directories, a link only in the 0700 one. So
    // "private" and "open-plain-file" succeed and "open-to-all" is refused.
    const bool rewritten = !c.link || c.mode == 0700;
    dir_.Write(victim, "theirs");
    ASSERT_EQ(::mkdir(Full(c.where).c_str(), 0700), 0);
    if (c.link) {
      ASSERT_EQ(::symlink(("../" + victim).c_str(), Full(name).c_str()), 0);
    } else {
      dir_.Write(name, "old");
    }
    ASSERT_EQ(::chmod(Full(c.where).c_str(), c.mode), 0);
    EXPECT_EQ(RewriteCfgFile(Full(name), "new"), rewritten);
    // For a link the content is read from its target, which must still say "theirs" after a
    // refusal.
    EXPECT_EQ(dir_.Read(c.link ? victim : name), rewritten ? "new" : (c.link ? "theirs" : "old"));
    ASSERT_EQ(::chmod(Full(c.where).c_str(), 0700), 0);
  }
}

TEST_F(Rewrite, TheRewrittenFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs chown";
  dir_.Write("kaldo.cfg", "old");
  // A file newly created by root would belong to root, so finding 65534 afterwards shows that both
  // ids were carried over.
  ASSERT_EQ(::chown(Full("kaldo.cfg").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(RewriteCfgFile(Full("kaldo.cfg"), "new"));
  struct stat st {};
  ASSERT_EQ(::stat(Full("kaldo.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(dir_.Read("kaldo.cfg"), "new");
}

TEST_F(Rewrite, ANewFileIsPrivateAndAReadOnlyOneStays) {
  EXPECT_TRUE(RewriteCfgFile(Full("fresh.cfg"), "new"));
  EXPECT_EQ(Mode("fresh.cfg"), 0600u);
  dir_.Write("ro.cfg", "old");
  ASSERT_EQ(::chmod(Full("ro.cfg").c_str(), 0444), 0);
  // Root may write to a file whatever its mode bits say, so this refusal has to come from looking
  // at the mode, not from a failed open.
  EXPECT_FALSE(RewriteCfgFile(Full("ro.cfg"), "new"));  // root included
  EXPECT_EQ(dir_.Read("ro.cfg"), "old");
  ASSERT_EQ(::mkdir(Full("a-dir").c_str(), 0700), 0);
  EXPECT_FALSE(RewriteCfgFile(Full("a-dir"), "new"));
  EXPECT_FALSE(RewriteCfgFile("", "new"));
}

}  // namespace
}  // namespace kaldo::translate
