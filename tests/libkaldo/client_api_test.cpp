// The C interface against a stand-in driver: connecting as the driver is
// found, replies split into named fields, failures as -1 and errno, and the
// tables and conversions a till program needs.
#include <kaldo/client.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_driver.h"
#include "support/socket_peer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using kaldo_test::FakeDriver;
using kaldo_test::FakeReply;

// Lets unique_ptr close the connection, also when a failed ASSERT leaves the test early. It is not
// called for a null pointer, so a failed kaldo_open needs no special care.
struct Closer {
  void operator()(kaldo_conn* conn) const { kaldo_close(conn); }
};
using Conn = std::unique_ptr<kaldo_conn, Closer>;

class ClientApiTest : public ::testing::Test {
 protected:
  std::string Socket() const { return dir_.path() + "/kaldo-60.sock"; }

  // Declared before runtime_dir_, which takes its path from it. With the variable set, kaldo_open
  // looks for sockets in this directory and not in that of a real driver.
  kaldo_test::TempDir dir_;
  kaldo_test::ScopedEnv runtime_dir_{"KALDO_RUNTIME_DIR", dir_.path()};
};

// Stops at the count, since the field past the last one is null and must not reach a std::string.
std::vector<std::string> Fields(const kaldo_reply& reply) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < kaldo_reply_count(&reply); ++i) fields.emplace_back(kaldo_reply_field(&reply, i));
  return fields;
}

TEST_F(ClientApiTest, NoDriverIsNullWithErrno) {
  // Cleared first, so that the value checked next comes from the call and not from something
  // earlier.
  errno = 0;
  EXPECT_EQ(kaldo_open(0x60), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A vector is one byte: 256 is refused as an argument, before any socket is looked for.
  EXPECT_EQ(kaldo_open(256), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // A socket nobody listens on any more: what a killed driver leaves.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, Socket().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // The file is there now but nobody listens, so the error changes from ENOENT to ECONNREFUSED,
  // and a caller can tell the two apart.
  EXPECT_EQ(kaldo_open(0x60), nullptr);
  EXPECT_EQ(errno, ECONNREFUSED);

  char path[128];
  // The vector is written as two upper-case hex digits. Eight bytes cannot hold the path, and the
  // call then reports ERANGE and does not cut it.
  ASSERT_EQ(kaldo_socket_path(0x6A, path, sizeof path), 0);
  EXPECT_EQ(std::string(path), dir_.path() + "/kaldo-6A.sock");
  EXPECT_EQ(kaldo_socket_path(0x6A, path, 8), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST_F(ClientApiTest, RepliesComeSplitAndNamedByTheTable) {
  FakeDriver driver(Socket());
  Conn conn(kaldo_open(0x60));
  ASSERT_NE(conn, nullptr) << std::strerror(errno);
  struct Case {
    unsigned code;
    std::string reply;  // result code, then the text
    int result, command, error;
    std::vector<std::string> fields;
    std::vector<const char*> names;
  };
  // The leading zero byte is built with std::string(1, '\0') because a plain literal would end at
  // it. In the last case the first byte 0xBB is the result 187, read as unsigned, and the two
  // bytes behind it are no command code, so command and error are -1 while the text still counts
  // as one field without a name.
  const Case cases[] = {
      {0x85, std::string(1, '\0') + "85,00,30,250", 0, 0x85, 0, {"85", "00", "30", "250"},
       {"command", "error", "operator", "change"}},
      // "/," is a comma inside a field; a slash alone stays; a field past the table has no name.
      {0x2D, std::string(1, '\0') + "2D,00,A/,B/C,1,5,9", 0, 0x2D, 0, {"2D", "00", "A,B/C", "1", "5", "9"},
       {"command", "error", "name", "rows", "fields", nullptr}},
      {0x11, std::string(1, '\0') + "11,4F", 0, 0x11, 0x4F, {"11", "4F"}, {"command", "error"}},
      {0x11, "\x01", 1, -1, -1, {}, {}},
      {0x00, "\xBB\x84\xE0", 187, -1, -1, {"\x84\xE0"}, {nullptr}},
  };
  for (const Case& c : cases) {
    // The zero byte added here ends the reply on the wire. `c` is captured by reference, which
    // holds because the script is replaced on each pass, before the next call.
    driver.SetScript([&c](const kaldo_test::FakeRequest&) { return FakeReply{c.reply + '\0', false}; });
    kaldo_reply reply;
    EXPECT_EQ(kaldo_call(conn.get(), c.code, "30", &reply), c.result) << c.code;
    EXPECT_EQ(kaldo_reply_result(&reply), c.result);
    EXPECT_EQ(kaldo_reply_text(&reply), c.reply.substr(1)) << c.code;
    EXPECT_EQ(kaldo_reply_command(&reply), c.command) << c.code;
    EXPECT_EQ(kaldo_reply_error(&reply), c.error) << c.code;
    EXPECT_EQ(Fields(reply), c.fields) << c.code;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const char* name = kaldo_reply_name(&reply, i);
      // A null name is turned into "(none)" on both sides, since a std::string must not be built
      // from null.
      EXPECT_EQ(name ? std::string(name) : "(none)", c.names[i] ? c.names[i] : "(none)") << c.code << " " << i;
    }
    // One past the last field gives null, so a caller may also loop until null.
    EXPECT_EQ(kaldo_reply_field(&reply, c.fields.size()), nullptr);
  }
  kaldo_reply closing;
  driver.Answer(0, "85,00,30,250");
  ASSERT_EQ(kaldo_call(conn.get(), 0x85, "30,1000", &closing), 0);
  EXPECT_STREQ(kaldo_reply_get(&closing, "change"), "250");
  // "surrender" is not among the names of this command's reply, so the lookup gives null and not
  // an empty string.
  EXPECT_EQ(kaldo_reply_get(&closing, "surrender"), nullptr);
  EXPECT_EQ(driver.Requests().back().params, std::string("30,1000") + '\0');
}

TEST_F(ClientApiTest, FailuresAreMinusOneWithErrnoAndTheNextCallConnectsAnew) {
  FakeDriver driver(Socket());
  Conn conn(kaldo_open(0x60));
  ASSERT_NE(conn, nullptr);
  kaldo_reply reply;
  // The limit is 255 bytes of parameters: 256 are refused here with E2BIG, and 255 go through
  // further down.
  EXPECT_EQ(kaldo_call(conn.get(), 0x17, std::string(256, '1').c_str(), &reply), -1);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(kaldo_call(conn.get(), 256, "", &reply), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(kaldo_call(nullptr, 0x11, "30", &reply), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(kaldo_reply_result(&reply), -1);  // filled on every return
  EXPECT_TRUE(driver.Requests().empty());  // neither was sent
  EXPECT_EQ(kaldo_call(conn.get(), 0x17, std::string(255, '1').c_str(), &reply), 0);

  driver.SetScript([](const kaldo_test::FakeRequest&) { return FakeReply{"", true}; });
  EXPECT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(kaldo_reply_result(&reply), -1);
  EXPECT_EQ(kaldo_reply_count(&reply), 0u);
  // A peer that talks on and on is no driver.
  driver.SetScript([](const kaldo_test::FakeRequest&) { return FakeReply{std::string(1, '\0') + std::string(300, 'x'), false}; });
  // 300 bytes without the closing zero: the call must stop on length and not read on until a
  // timeout.
  EXPECT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), -1);
  EXPECT_EQ(errno, EPROTO);
  driver.Answer(0, "11,00");
  EXPECT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), 0);
  // Refused arguments cost no connection. The first one, from kaldo_open, serves the 255-byte call
  // and breaks with ECONNRESET, the second ends with EPROTO, and the third carries the last call.
  EXPECT_EQ(driver.Connections(), 3);
}

TEST_F(ClientApiTest, AConnectionTheDriverClosedIsMadeAnewBeforeAnythingIsSent) {
  auto driver = std::make_unique<FakeDriver>(Socket());
  Conn conn(kaldo_open(0x60));
  ASSERT_NE(conn, nullptr);
  kaldo_reply reply;
  ASSERT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), 0);
  // A restart: the old connection is closed, a new driver listens.
  driver.reset();
  // The old driver has to be gone first, as it holds the same path: a plain assignment would build
  // the new one before destroying the old.
  driver = std::make_unique<FakeDriver>(Socket());
  EXPECT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), 0) << std::strerror(errno);
  // The new driver saw exactly one request, so making the connection anew did not send it twice.
  EXPECT_EQ(driver->Requests().size(), 1u);
  // With no driver at all nothing can have been sent.
  driver.reset();
  EXPECT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), -1);
  // Which of the two it is depends on whether the socket file was left behind.
  EXPECT_TRUE(errno == ENOENT || errno == ECONNREFUSED) << std::strerror(errno);
}

TEST_F(ClientApiTest, OpenAtTakesTheDirectoryGivenWhateverTheEnvironmentSays) {
  kaldo_test::TempDir other;
  // The fixture's environment still points to dir_, where no driver listens, so a connection
  // proves that the argument was used.
  FakeDriver driver(other.path() + "/kaldo-61.sock");
  Conn conn(kaldo_open_at(other.path().c_str(), 0x61));
  ASSERT_NE(conn, nullptr) << std::strerror(errno);
  kaldo_reply reply;
  EXPECT_EQ(kaldo_call(conn.get(), 0x11, "30", &reply), 0);
  EXPECT_EQ(kaldo_open_at(other.path().c_str(), 0x60), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kaldo_open_at(other.path().c_str(), -1), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Compares the library that is linked with the header it was compiled against; the next check
  // ties the header's three numbers to its string.
  EXPECT_STREQ(kaldo_version(), KALDO_VERSION_STRING);
  EXPECT_EQ(std::to_string(KALDO_VERSION_MAJOR) + "." + std::to_string(KALDO_VERSION_MINOR) + "." +
                std::to_string(KALDO_VERSION_PATCH),
            KALDO_VERSION_STRING);
}

// The peer stays silent until the call has given up; its late reply then
// must not be taken for the reply of the next request.
TEST_F(ClientApiTest, ATimedOutCallClosesTheConnectionAndItsLateReplyAnswersNothing) {
  // The test plays the driver itself, step by step on one thread. This works because connecting
  // succeeds as soon as the socket listens, before Accept is called.
  kaldo_test::SocketPeer peer(Socket());
  ASSERT_TRUE(peer.listening());
  Conn conn(kaldo_open(0x60));
  ASSERT_NE(conn, nullptr);
  const int first = peer.Accept();
  ASSERT_GE(first, 0);
  EXPECT_EQ(kaldo_set_timeout(conn.get(), -5), -1);
  // Short, as the timeout is meant to run out. The refused -5 before it must not count as "no
  // limit".
  ASSERT_EQ(kaldo_set_timeout(conn.get(), 50), 0);
  kaldo_reply reply;
  EXPECT_EQ(kaldo_call(conn.get(), 0x85, "30,100", &reply), -1);
  EXPECT_EQ(errno, ETIMEDOUT);  // the request had left: it may run
  EXPECT_EQ(kaldo_reply_result(&reply), -1);
  // A timeout drops the connection at once; a descriptor of -1 tells an event loop that there is
  // nothing to watch.
  EXPECT_EQ(kaldo_fd(conn.get()), -1);
  // The request can still be read after the client has closed. The code stands in its own literal
  // because a hex escape would swallow the digits of "30" behind it.
  EXPECT_EQ(kaldo_test::SocketPeer::ReadUntil(first, '\0'), std::string("\x85") + "30,100" + '\0');
  EXPECT_TRUE(kaldo_test::SocketPeer::ClosedByClient(first));
  kaldo_test::SocketPeer::Write(first, std::string(1, '\0') + "85,00,30,0" + '\0');
  ::close(first);

  // The next request, in halves: sent on a new connection, answered there.
  ASSERT_EQ(kaldo_send(conn.get(), 0x11, "30"), 0) << std::strerror(errno);
  // The refusal must leave the first request in place: its reply is received further down.
  EXPECT_EQ(kaldo_send(conn.get(), 0x11, "30"), -1);
  EXPECT_EQ(errno, EBUSY);  // one request at a time
  const int second = peer.Accept();
  ASSERT_GE(second, 0);
  EXPECT_EQ(kaldo_test::SocketPeer::ReadUntil(second, '\0'), std::string("\x11") + "30" + '\0');
  EXPECT_EQ(kaldo_receive(conn.get(), &reply), -1);
  EXPECT_EQ(errno, EAGAIN);  // nothing yet: never blocks
  // Half a reply first: still not there.
  kaldo_test::SocketPeer::Write(second, std::string(1, '\0') + "11,00");
  // The same descriptor is polled several times below, which is right as long as the second
  // connection lives.
  pollfd p{kaldo_fd(conn.get()), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  // poll has shown that bytes arrived, so EAGAIN here comes from the missing zero byte. The part
  // already read must be kept: the next receive gives "11,00" and ",30" as one text.
  EXPECT_EQ(kaldo_receive(conn.get(), &reply), -1);
  EXPECT_EQ(errno, EAGAIN);
  kaldo_test::SocketPeer::Write(second, std::string(",30") + '\0');
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(kaldo_receive(conn.get(), &reply), 0);
  EXPECT_STREQ(kaldo_reply_text(&reply), "11,00,30");

  // A peer that answers twice: the second reply answers nothing either.
  ASSERT_EQ(kaldo_send(conn.get(), 0x11, "30"), 0);
  EXPECT_EQ(kaldo_test::SocketPeer::ReadUntil(second, '\0'), std::string("\x11") + "30" + '\0');
  // Both replies go out in one write, so the second one is already waiting when the first is
  // taken.
  kaldo_test::SocketPeer::Write(second, std::string(1, '\0') + "11,00,1" + '\0' + '\0' + "11,00,2" + '\0');
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(kaldo_receive(conn.get(), &reply), 0);
  EXPECT_STREQ(kaldo_reply_text(&reply), "11,00,1");
  // Leftover bytes make the connection useless, as they would pass for the reply to this request.
  // The send therefore closes it and connects again, which is why the peer has to accept a third
  // time.
  ASSERT_EQ(kaldo_send(conn.get(), 0x11, "30"), 0);
  const int third = peer.Accept();
  ASSERT_GE(third, 0);
  EXPECT_TRUE(kaldo_test::SocketPeer::ClosedByClient(second));
  ::close(second);
  EXPECT_EQ(kaldo_test::SocketPeer::ReadUntil(third, '\0'), std::string("\x11") + "30" + '\0');

  // Given up in the loop: the connection goes, its reply with it.
  kaldo_abandon(conn.get());
  // After giving up there is again no descriptor, as after the timeout, and the peer sees its
  // connection closed.
  EXPECT_EQ(kaldo_fd(conn.get()), -1);
  EXPECT_TRUE(kaldo_test::SocketPeer::ClosedByClient(third));
  ::close(third);
}

TEST(ClientApiTables, CommandsTextsAndConversions) {
  EXPECT_EQ(kaldo_command_code("close_receipt"), 0x85);
  EXPECT_EQ(kaldo_command_code("no_such_command"), -1);
  EXPECT_STREQ(kaldo_command_name(0x11), "status");
  EXPECT_STREQ(kaldo_command_title(0x80), "Продажа");
  // Codes without an entry give a null name, unlike the error texts below, which fall back to a
  // general sentence.
  EXPECT_EQ(kaldo_command_name(0x10), nullptr);
  EXPECT_EQ(kaldo_command_name(0x70), nullptr);  // no frame for it
  // The kind of check tells what to compare after a lost answer: the document number for 0x85, the
  // subtotal for 0x80, and nothing for a printed line.
  EXPECT_EQ(kaldo_check_of(0x85), KALDO_CHECK_DOCUMENT);
  EXPECT_EQ(kaldo_check_of(0x80), KALDO_CHECK_SUBTOTAL);
  EXPECT_EQ(kaldo_check_of(0x17), KALDO_CHECK_NONE);
  EXPECT_STREQ(kaldo_error_text(0x4F), "Неверный пароль");
  EXPECT_STREQ(kaldo_error_text(0x96), "Неизвестный код ошибки");
  EXPECT_STREQ(kaldo_result_text(3), "eComBusy: Не могу открыть Сом-порт");

  char out[64];
  // The return value is the length in bytes without the closing zero. Each of the eight characters
  // takes one byte in code page 866.
  EXPECT_EQ(kaldo_to_866("Итого №1", out, sizeof out), 8);
  // The literal is split before the 1, which would otherwise be read as part of the hex escape.
  EXPECT_STREQ(out, "\x88\xE2\xAE\xA3\xAE \xFC" "1");
  char back[64];
  // Back in UTF-8 the five letters take two bytes each, the number sign three, the space and the
  // digit one each: 10 + 3 + 2 = 15.
  EXPECT_EQ(kaldo_from_866(out, back, sizeof back), 15);
  EXPECT_STREQ(back, "Итого №1");
  // The euro sign does not exist in code page 866: the call fails and puts no replacement
  // character in its place.
  EXPECT_EQ(kaldo_to_866("5 €", out, sizeof out), -1);
  EXPECT_EQ(errno, EILSEQ);
  // Five letters need six bytes with the closing zero, so a buffer of five is one too small.
  EXPECT_EQ(kaldo_to_866("Итого", out, 5), -1);
  EXPECT_EQ(errno, ERANGE);
  // The comma and the slash are each preceded by a slash. Counted in UTF-8 bytes: 8 for the word,
  // 2 for "/,", 2 for the space and the 1, 2 for "//" and 1 for the 2, together 15.
  EXPECT_EQ(kaldo_escape("Хлеб, 1/2", out, sizeof out), 15);
  EXPECT_STREQ(out, "Хлеб/, 1//2");
}

}  // namespace
