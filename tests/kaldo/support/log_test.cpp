/*
 * Exercises the KALDO.LOG writer through real files in a temporary directory, comparing the file's
 * bytes and the reported log state after each scenario. Logging state belongs to the process, so
 * the fixture installs a fixed clock before every test and removes it afterwards. The file must be
 * in place before InitLog runs, because what InitLog finds decides whether later calls write.
 * Names are relative, so the tests rely on the current directory.
 */
#include "support/log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kaldo::support {
namespace {

// Single-digit parts show the zero padding: month 3 becomes 03, and 45 ms becomes 045.
platform::LocalDateTime FixedClock() { return {2004, 3, 5, 9, 7, 3, 45}; }

constexpr const char* kStamp = "[05.03.2004 09:07:03.045]";

class DriverLog : public ::testing::Test {
 protected:
  void SetUp() override { SetLogClockForTesting(&FixedClock); }
  void TearDown() override {
    SetLogClockForTesting(nullptr);
    InitLog();  // leaves logging off for whatever runs next: no KALDO.LOG here
  }
  // Logging as the driver starts with `log_at_start` (nullptr: no file).
  void StartWith(const char* log_at_start) {
    // An empty string still creates the file and so turns logging on; only nullptr leaves it
    // missing.
    if (log_at_start) dir_.Write("KALDO.LOG", log_at_start);
    InitLog();
  }
  kaldo_test::TempDir dir_;
};

TEST_F(DriverLog, AppendsOneLineInTheExactFormat) {
  StartWith("earlier\r\n");
  LogDebug("GetPortIRQ: 0");
  LogError("Cannot get port IRQ number. OpenCOM failed.");
  LogMessage("INFO", "");
  EXPECT_EQ(dir_.Read("KALDO.LOG"), std::string("earlier\r\n") + kStamp + "  DEBUG GetPortIRQ: 0\r\n" + kStamp +
                                        "  ERROR Cannot get port IRQ number. OpenCOM failed.\r\n" + kStamp +
                                        "  INFO \r\n");
}

TEST_F(DriverLog, KeepsTextBytesButNeverSplitsALine) {
  StartWith("");
  // CR and LF each become one blank, so the text after them cannot pass for a log line of its own.
  LogDebug("Params : \x8F\xE0\xA8\xA2\xA5\xE2,1\r\n[01.01.2000 00:00:00.000]  ERROR forged");
  EXPECT_EQ(dir_.Read("KALDO.LOG"),
            std::string(kStamp) + "  DEBUG Params : \x8F\xE0\xA8\xA2\xA5\xE2,1  [01.01.2000 00:00:00.000]  ERROR forged\r\n");
}

TEST_F(DriverLog, AbsentAtStartStaysOffEvenWhenTheFileAppearsLater) {
  StartWith(nullptr);
  for (int i = 0; i < 5; ++i) LogDebug("DrvInt");
  EXPECT_FALSE(dir_.Exists("KALDO.LOG"));
  EXPECT_EQ(CurrentLogState(), LogState::kOff);  // as meant: nothing to tell anyone
  dir_.Write("KALDO.LOG", "");
  LogDebug("DrvInt");
  EXPECT_EQ(dir_.Read("KALDO.LOG"), "");
}

TEST_F(DriverLog, ReadOnlyAtStartCountsAsAbsentAndIsNeverTouched) {
  dir_.Write("KALDO.LOG", "keep");
  ASSERT_EQ(::chmod("KALDO.LOG", 0444), 0);
  InitLog();
  LogDebug("DrvInt");
  EXPECT_EQ(dir_.Read("KALDO.LOG"), "keep");
  // Put there to log: the driver says that it cannot.
  EXPECT_EQ(CurrentLogState(), LogState::kFailing);
}

TEST_F(DriverLog, WritesIntoTheCurrentDirectoryOfEachCallAndRecreatesPrivately) {
  StartWith("");
  ASSERT_EQ(::mkdir("client", 0700), 0);
  // The name is resolved at each call, so a change of directory after InitLog moves the log too.
  ASSERT_EQ(::chdir("client"), 0);
  LogDebug("ExecCommand.0");
  ASSERT_EQ(::chdir(".."), 0);
  EXPECT_EQ(dir_.Read("client/KALDO.LOG"), std::string(kStamp) + "  DEBUG ExecCommand.0\r\n");
  EXPECT_EQ(dir_.Read("KALDO.LOG"), "");
  struct stat st {};
  ASSERT_EQ(::stat("client/KALDO.LOG", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::unlink("KALDO.LOG"), 0);
  LogDebug("ExecCommand.1");
  EXPECT_EQ(dir_.Read("KALDO.LOG"), std::string(kStamp) + "  DEBUG ExecCommand.1\r\n");
}

TEST_F(DriverLog, OffForGoodOnceTheFileCanNeitherBeOpenedNorCreated) {
  StartWith("");
  ASSERT_EQ(::unlink("KALDO.LOG"), 0);
  // A directory of that name blocks both opening and creating, whatever the user's rights.
  ASSERT_EQ(::mkdir("KALDO.LOG", 0700), 0);
  EXPECT_EQ(CurrentLogState(), LogState::kWriting);
  LogDebug("lost");  // must neither fail the caller nor write anywhere
  EXPECT_EQ(CurrentLogState(), LogState::kFailing);
  // Removing the obstacle does not help: the failed open was final.
  ASSERT_EQ(::rmdir("KALDO.LOG"), 0);
  LogDebug("after");
  EXPECT_FALSE(dir_.Exists("KALDO.LOG"));
}

TEST_F(DriverLog, ReadOnlyFileMidRunStopsLoggingWithoutTruncating) {
  StartWith("first\r\n");
  ASSERT_EQ(::chmod("KALDO.LOG", 0400), 0);
  LogDebug("refused");
  ASSERT_EQ(::chmod("KALDO.LOG", 0600), 0);
  LogDebug("still off");
  EXPECT_EQ(dir_.Read("KALDO.LOG"), "first\r\n");
}

TEST_F(DriverLog, ALineThatDoesNotFitIsLostWholeAndTheProgramLives) {
  StartWith("");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Room for 64 bytes, as on a disk that fills up, then room again.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The limit is set in a child so that it cannot affect the other tests. Passing it raises
    // SIGXFSZ, which kills a process by default.
    const rlimit full{64, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &full);
    // 25 bytes of stamp, 8 of level, 200 of text and CRLF make 235, far over 64; "fits" needs only
    // 39.
    LogDebug(std::string(200, 'x'));
    const bool failing = CurrentLogState() == LogState::kFailing;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Unlike a failed open, a failed write is not final: this line brings the state back to
    // kWriting.
    LogDebug("fits");
    ::_exit(failing && CurrentLogState() == LogState::kWriting ? 7 : 8);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
  EXPECT_EQ(dir_.Read("KALDO.LOG"), std::string(kStamp) + "  DEBUG fits\r\n");
}

}  // namespace
}  // namespace kaldo::support
