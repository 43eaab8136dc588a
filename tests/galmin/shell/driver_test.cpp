// CallDRVI against a fake driver on the vector's socket.
#include "shell/driver.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "galmin/galmin_fixture.h"

namespace galmin_test {
namespace {

using galmin::shell::CallDRVI;
using galmin::shell::ResultCode;
using galmin::shell::ResultStr;
using kaldo_test::FakeDriver;
using kaldo_test::FakeReply;

// Calls the driver entry point directly and checks the bytes sent, the two globals it leaves its
// outcome in (ResultCode and ResultStr) and the user notices it raises. Notices arrive through a
// callback that appends to this list. Most tests put a stale result in place before a call, so
// that a call which forgets to overwrite it is noticed. The fake driver must be started first,
// except where its absence is the subject.
std::vector<std::string> notices;
void RecordNotice(const std::string& text) { notices.push_back(text); }

class CallTest : public DriverTest {
 protected:
  // The base class has already pointed the runtime directory at the temporary one. The list
  // outlives a test, so it is emptied before the callback is set.
  CallTest() {
    notices.clear();
    galmin::shell::SetDriverNotice(RecordNotice);
  }
  // Without this the callback would stay registered for tests of other classes.
  ~CallTest() override { galmin::shell::SetDriverNotice(nullptr); }
};

TEST_F(CallTest, SendsTheParameterStringUpToItsNulAndNothingMore) {
  StartDriver();
  struct Case {
    std::string params;
    std::string sent;
  };
  // The limit of 255 counts characters without the closing NUL: 300 characters are sent as 255 and
  // the NUL, 256 bytes in all.
  const Case cases[] = {
      {std::string("30\0", 3), std::string("30\0", 3)},
      {std::string("\0", 1), std::string("\0", 1)},
      {std::string("30,1\0tail\0", 10), std::string("30,1\0", 5)},  // the first NUL ends the request
      {"30", std::string("30\0", 3)},                                 // no NUL: a zero byte ends it
      {std::string(254, 'x') + '\0', std::string(254, 'x') + '\0'},
      {std::string(300, 'y') + '\0', std::string(255, 'y') + '\0'},  // cut to 255 characters
  };
  for (const Case& c : cases) {
    CallDRVI(0x11, c.params);
    const auto requests = driver_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, 0x11);
    EXPECT_EQ(Hex(requests.back().params), Hex(c.sent));
  }
  EXPECT_EQ(driver_->Requests().size(), std::size(cases));
  // As many connections as requests: each call opens its own.
  EXPECT_EQ(driver_->Connections(), static_cast<int>(std::size(cases)));
  EXPECT_TRUE(notices.empty());
}

TEST_F(CallTest, KeepsTheResultCodeAndAtMost255CharactersOfTheResult) {
  StartDriver();
  struct Case {
    std::uint8_t al;
    std::string text;
    std::string kept;
  };
  // The result code is kept as received, 3 and 4 included, even with an empty text. Lengths 255
  // and 300 stand on both sides of the limit, and the last case shows that control and high bytes
  // pass unchanged.
  const Case cases[] = {
      {0, "11,00,30", "11,00,30"},
      {0, "", ""},
      {3, "", ""},
      {4, "", ""},
      {0, std::string(255, 'a'), std::string(255, 'a')},
      {0, std::string(300, 'b'), std::string(255, 'b')},
      {0, "12,00,\x01\x1f\xff", "12,00,\x01\x1f\xff"},
  };
  for (const Case& c : cases) {
    driver_->Answer(c.al, c.text);
    ResultStr = "stale";
    CallDRVI(0x12, std::string("\0", 1));
    EXPECT_EQ(ResultCode, c.al);
    EXPECT_EQ(Hex(ResultStr), Hex(c.kept));
  }
}

TEST_F(CallTest, WithoutADriverTellsSoAndLeavesAFailureWithoutAResult) {
  // No socket at all, then a socket nobody listens on.
  for (int round = 0; round < 2; ++round) {
    // Closing a bound socket leaves its file behind, so in the second round the path exists but
    // the connection is refused.
    if (round == 1) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      // Zeroed because the path is copied without its NUL.
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = dir_.path() + "/kaldo-60.sock";
      std::memcpy(address.sun_path, path.c_str(), path.size());
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    // Values of a success, so that a call returning early without touching them would fail the
    // checks below.
    ResultCode = 0;
    ResultStr = "11,00,30";
    CallDRVI(0x11, std::string("30\0", 3));
    EXPECT_EQ(ResultCode, galmin::shell::eBad);
    EXPECT_EQ(ResultStr, "");
    // The list is not cleared between the rounds: one notice after the first, two after the
    // second.
    ASSERT_EQ(notices.size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(notices.back(), To866("Ошибка при попытке использования драйвера KALDO.EXE"));
  }
}

TEST_F(CallTest, AConnectionThatEndsInTheCallFailsItAndTheNextCallConnectsAgain) {
  StartDriver();
  // The connection ends before any byte, after the result code alone, and inside the text. The
  // literal is split after "\0" because "\011" would be read as a single octal escape; its length
  // is 1 + 5 = 6.
  const FakeReply cut_replies[] = {{"", true}, {std::string("\0", 1), true}, {std::string("\0" "11,00", 6), true}};
  for (const FakeReply& reply : cut_replies) {
    // The reply is captured by value, so the script stays valid after this round of the loop.
    driver_->SetScript([reply](const kaldo_test::FakeRequest&) { return reply; });
    ResultStr = "stale";
    CallDRVI(0x11, std::string("30\0", 3));
    EXPECT_EQ(ResultCode, galmin::shell::eBad);
    EXPECT_EQ(ResultStr, "");
    driver_->Answer(0, "11,00,30");
    // The failure must not stick: the same request succeeds on a new connection.
    CallDRVI(0x11, std::string("30\0", 3));
    EXPECT_EQ(ResultCode, 0);
    EXPECT_EQ(ResultStr, "11,00,30");
  }
  // A driver that was reached but broke off raises no notice, unlike one that is missing.
  EXPECT_TRUE(notices.empty());
}

// A driver that takes the request and never answers it whole (stopped,
// hung): the call gives up at its time-out and says that the command may
// have executed; the next call is served again.
TEST_F(CallTest, ADriverThatDoesNotAnswerFailsTheCallAtItsTimeOut) {
  StartDriver();
  // The same kinds of incomplete reply, but with the connection left open, so only the time-out
  // can end the wait.
  const FakeReply unfinished[] = {{"", false}, {std::string("\0" "11,00", 6), false}};
  for (const FakeReply& reply : unfinished) {
    driver_->SetScript([reply](const kaldo_test::FakeRequest&) { return reply; });
    // Cleared in every round, so exactly one notice is expected each time.
    notices.clear();
    ResultStr = "stale";
    CallDRVI(0x11, std::string("30\0", 3), std::chrono::milliseconds(300));
    EXPECT_EQ(ResultCode, galmin::shell::eBad);
    EXPECT_EQ(ResultStr, "");
    ASSERT_EQ(notices.size(), 1u);
    // The notice gives whole seconds, and the 300 ms of this call appear as 1.
    EXPECT_EQ(notices.back(), To866("Драйвер не ответил за 1 с: команда могла быть выполнена на ФР"));
    driver_->Answer(0, "11,00,30");
    CallDRVI(0x11, std::string("30\0", 3));
    EXPECT_EQ(ResultCode, 0);
    EXPECT_EQ(ResultStr, "11,00,30");
  }
}

TEST_F(CallTest, FindsTheSocketAsTheDriverDoes) {
  // KALDO_RUNTIME_DIR names the directory of the socket itself; the XDG directory below gets a
  // "kaldo" subdirectory added.
  EXPECT_EQ(galmin::shell::DriverSocketPath(), dir_.path() + "/kaldo-60.sock");
  ::unsetenv("KALDO_RUNTIME_DIR");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because setenv may invalidate the pointer from getenv.
  const std::string saved = xdg ? xdg : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  EXPECT_EQ(galmin::shell::DriverSocketPath(), "");  // <xdg>/kaldo does not exist: nothing to reach
  ASSERT_EQ(::mkdir((dir_.path() + "/kaldo").c_str(), 0700), 0);
  EXPECT_EQ(galmin::shell::DriverSocketPath(), dir_.path() + "/kaldo/kaldo-60.sock");
  // Puts the environment back for the tests that follow; an empty value is treated as unset.
  if (saved.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace galmin_test
