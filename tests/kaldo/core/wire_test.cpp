/*
 * Checks both directions of the client protocol: RequestParser turns a byte stream into requests,
 * and EncodeReply turns a reply into bytes. A request is a code byte and a text ended by a zero
 * byte. The parser keeps an unfinished request between calls of Feed, so the tests vary how the
 * stream is cut.
 */
#include "core/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "support/wire_client.h"

namespace kaldo::core {
namespace {

using kaldo_test::Hex;

// Feeds one parser piece by piece and stops at the first Feed that returns false; requests
// completed before that are still returned.
std::deque<Request> FeedInPieces(std::string_view bytes, std::size_t piece, bool* ok = nullptr) {
  RequestParser parser;
  std::deque<Request> out;
  bool good = true;
  for (std::size_t i = 0; i < bytes.size() && good; i += piece) good = parser.Feed(bytes.substr(i, piece), out);
  if (ok) *ok = good;
  return out;
}

TEST(RequestParser, RequestsSplitAnywhereComeOutWhole) {
  // The explicit length is needed because the stream holds zero bytes, at which a plain C string
  // would end.
  const std::string stream = std::string("\x11" "30\0" "\x00\0" "\x12" "30,1,a/,b\0", 18);
  for (std::size_t piece : {1u, 2u, 5u, 64u}) {
    const std::deque<Request> got = FeedInPieces(stream, piece);
    ASSERT_EQ(got.size(), 3u) << "piece " << piece;
    EXPECT_EQ(got[0].code, 0x11);
    EXPECT_EQ(got[0].params, "30");
    EXPECT_EQ(got[1].code, 0x00);  // the version query: code 0, empty text
    EXPECT_EQ(got[1].params, "");
    EXPECT_EQ(got[2].code, 0x12);
    EXPECT_EQ(got[2].params, "30,1,a/,b");
  }
}

TEST(RequestParser, AParameterTextLongerThan255CharactersStaysLonger) {
  for (const std::size_t length : {255u, 256u, 300u}) {
    std::string request = "\x11" + std::string(length, 'z');
    request += '\0';
    const std::deque<Request> got = FeedInPieces(request, 7);
    ASSERT_EQ(got.size(), 1u);
    // An overlong text keeps one character more than the capacity. With a capacity of 255, 300
    // characters come out as 256, enough to tell it from a text that just fits.
    EXPECT_EQ(got[0].params, std::string(std::min<std::size_t>(length, kParamCapacity + 1), 'z')) << length;
  }
}

TEST(RequestParser, ARequestBeyond64KiBEndsTheConnection) {
  bool ok = true;
  std::string at_limit = "\x11" + std::string(kMaxRequestBytes, 'a');
  at_limit += '\0';
  EXPECT_EQ(FeedInPieces(at_limit, 4096, &ok).size(), 1u);
  EXPECT_TRUE(ok);
  // No zero byte follows: the parser must fail as soon as the text passes the limit, not wait for
  // its end.
  const std::string beyond = "\x11" + std::string(kMaxRequestBytes + 1, 'a');
  EXPECT_TRUE(FeedInPieces(beyond, 4096, &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(RequestParser, ABoundedFeedTakesNoByteBeyondItsLastRequest) {
  const std::string stream = std::string("\x11" "a\0" "\x12" "b\0" "\x13" "c", 8);
  struct Case {
    std::size_t already, max, consumed, complete;
  };
  // The limit counts what the queue already holds, so two requests present and a limit of 2 take
  // nothing. With room left, the two bytes of the unfinished third request are consumed too and
  // stay in the parser.
  const Case cases[] = {
      {0, 1, 3, 1},  // stops right after the first zero byte
      {0, 2, 6, 2},
      {0, 9, 8, 2},  // everything, the third request begun
      {2, 2, 0, 2},  // full already: nothing taken
  };
  for (const Case& c : cases) {
    RequestParser parser;
    std::deque<Request> out(c.already);
    // A value no case expects, so a Feed that leaves consumed unset is noticed.
    std::size_t consumed = 99;
    ASSERT_TRUE(parser.Feed(stream, out, c.max, consumed));
    EXPECT_EQ(consumed, c.consumed) << "max " << c.max;
    EXPECT_EQ(out.size(), c.complete) << "max " << c.max;
  }
}

TEST(EncodeReply, TextEndsAtItsFirstZeroByte) {
  struct Case {
    Reply reply;
    std::string bytes;
  };
  const Case cases[] = {
      {{0xBB, "abc"}, std::string("\xBB" "abc\0", 5)},
      {{1, ""}, std::string("\x01\0", 2)},
      {{0, std::string("ab\0cd", 5)}, std::string("\x00" "ab\0", 4)},
      {{0, std::string(255, 'r')}, std::string(1, '\0') + std::string(255, 'r') + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    const std::string got = EncodeReply(c.reply);
    EXPECT_EQ(got, c.bytes) << Hex(got);
  }
}

}  // namespace
}  // namespace kaldo::core
