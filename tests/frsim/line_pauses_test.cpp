// The test bench's hold on the line: a pause before a command is executed or
// after it, and how the line goes on; and a host killed while it holds the
// line in exclusive mode, which must not leave the line busy for the next.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "line/link_keeper.h"
#include "line/slave_watch.h"
#include "line_fixture.h"

namespace frsim {
namespace {

using namespace line_test;

// The answers of the fixture's executor: the code, error 0 and the command's sequence number.
Bytes Answer(std::uint8_t code, std::uint8_t number) { return Framed({code, 0x00, number}); }
Bytes Acked(const Bytes& answer) {
  Bytes bytes{ACK};
  bytes.insert(bytes.end(), answer.begin(), answer.end());
  return bytes;
}

class LinePauses : public LineTest {
 protected:
  std::string Ask(const std::string& command) { return line().pauses.Control(command).value_or("(not a pause)"); }
  // `release` on another thread: its reply comes once the line has gone on.
  std::future<std::string> Release(const std::string& release) {
    return std::async(std::launch::async, [this, release] { return Ask(release); });
  }
  std::size_t Journaled() { return serial_host::ReadLines(line().journal_path()).size(); }
};

TEST_F(LinePauses, TheLineHoldsAtTheChosenCommandAndGoesOnAsReleased) {
  struct Case {
    const char* pause;
    const char* release;
    Bytes while_held;     // what the host has heard of command 2 while the line holds
    std::size_t ran;      // commands executed once released
    Bytes after_release;  // what the host hears then
    Bytes on_enq;         // and what its next ENQ gets
  };
  const Bytes second = Answer(0x11, 2);
  const Case cases[] = {
      {"pause before 2", "resume", {}, 2, Acked(second), Acked(second)},
      {"pause before 2", "drop", {}, 1, {}, {NAK}},  // a frame the line lost
      {"pause after 2", "resume", {ACK}, 2, second, Acked(second)},
      {"pause after 2", "drop", {ACK}, 2, {}, Acked(second)},  // an answer the line lost, held for the ENQ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pause) + ", " + c.release);
    line_.reset();
    host.Close();
    Open();
    EXPECT_EQ(Ask(c.pause), "ok");
    Exchange(Framed({0xFC}), Acked(Answer(0xFC, 1)));
    host.Send({ACK});
    host.Send(Framed({0x11, 0x1E}));
    EXPECT_EQ(Ask("wait 20"), std::string("paused ") + (c.pause + 6));
    EXPECT_EQ(Hex(host.ReceiveUntilQuiet(kNoAnswer)), Hex(c.while_held));
    EXPECT_EQ(line().commands().size(), c.while_held.empty() ? 1u : 2u);
    EXPECT_EQ(Journaled(), line().commands().size());  // executed is journaled before anything is held
    // The reply comes once the line has done what it was told: no wait for the answer needed.
    EXPECT_EQ(Release(c.release).get(), "ok");
    EXPECT_EQ(line().commands().size(), c.ran);
    EXPECT_EQ(Hex(host.Receive(c.after_release.size(), kNoAnswer)), Hex(c.after_release));
    Exchange({ENQ}, c.on_enq);
    EXPECT_EQ(Ask("resume"), "error: not paused");  // a pause strikes once
  }
}

TEST_F(LinePauses, APowerCutWhileHeldEndsTheLineWithoutAnAnswer) {
  for (const char* pause : {"pause before 1", "pause after 1"}) {
    SCOPED_TRACE(pause);
    line_.reset();
    host.Close();
    Open();
    EXPECT_EQ(Ask(pause), "ok");
    host.Send(Framed({0xFC}));
    EXPECT_EQ(Ask("wait 20").substr(0, 7), "paused ");
    EXPECT_EQ(Ask("power-cut"), "ok");
    EXPECT_EQ(line().Join(), Device::End::kPowerCut);
    EXPECT_EQ(line().commands().size(), std::string(pause) == "pause after 1" ? 1u : 0u);
  }
}

TEST_F(LinePauses, BadPauseCommandsAreRefusedAndChangeNothing) {
  Open();
  const char* refused[] = {"pause", "pause before", "pause before 0", "pause before -1", "pause during 3",
                           "pause after 2x", "wait 0", "wait 99999", "resume now"};
  for (const char* command : refused) EXPECT_EQ(Ask(command).substr(0, 7), "error: ") << command;
  EXPECT_EQ(Ask("resume"), "error: not paused");
  EXPECT_EQ(Ask("wait 1"), "error: not paused within 1 s");
  EXPECT_EQ(Ask("clock +5"), "(not a pause)");  // the register's command, not the line's
  EXPECT_EQ(Ask("pause before 1"), "ok");
  EXPECT_EQ(Ask("pause after 1"), "ok");
  EXPECT_EQ(Ask("pause clear"), "ok");
  Exchange(Framed({0xFC}), Acked(Answer(0xFC, 1)));  // nothing is armed any more
}

// Opens the line as a host and says whether it is in exclusive mode, as the driver asks before it takes it.
bool Exclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  int held = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &held), 0);
  close(fd);
  return held != 0;
}

// A host that takes the line in exclusive mode and is killed before it can give the mode back.
void KilledHolder(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ioctl(fd, TIOCEXCL);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(LinePauses, AHostKilledInExclusiveModeLeavesTheLineFree) {
  Open();
  // A host still holding the line (and its lock, as the driver does) keeps the mode when another one goes.
  const int holder = open(line().link_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  host.Close();
  line().NoteHangUps();
  EXPECT_TRUE(Exclusive(line().link_path()));
  close(holder);

  KilledHolder(line().link_path());
  line().NoteHangUps();
  EXPECT_FALSE(Exclusive(line().link_path()));
  // Also while the test bench holds the line.
  EXPECT_EQ(Ask("pause before 1"), "ok");
  Open();
  host.Send(Framed({0xFC}));
  EXPECT_EQ(Ask("wait 20"), "paused before 1");
  host.Close();
  KilledHolder(line().link_path());
  line().NoteHangUps();
  EXPECT_FALSE(Exclusive(line().link_path()));
  EXPECT_EQ(Release("resume").get(), "ok");
  EXPECT_EQ(line().commands().size(), 1u);
}

// After a power cut the keeper holds the line: a host killed on it must not leave it busy either.
TEST(LinkKeeper, AHostKilledOnALineWithoutPowerLeavesItFree) {
  serial_host::ScratchDir dir;
  const std::string link = dir.File("ttyFR");
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master) | unlockpt(master), 0);
  const std::string slave_path = ptsname(master);
  const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  SlaveWatch watch;
  std::string error;
  ASSERT_TRUE(WatchSlave(slave_path, watch, error)) << error;
  ASSERT_EQ(symlink(slave_path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(KeepLink(master, slave, watch, link, slave_path, kLinkKeepTime, error)) << error;
  close(master);  // as frsim ends: the line is the keeper's alone
  close(slave);
  close(watch.fd);

  KilledHolder(link);
  // The keeper takes the close in on its own time: looked at until it has, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool held = true;
  while ((held = Exclusive(link)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(held);
  std::filesystem::remove(link);  // the keeper ends with its link
}

}  // namespace
}  // namespace frsim
