/*
 * Feeds byte sequences to a Telnet Session and checks what comes out: data bytes and finished
 * subnegotiations handed to a Receiver, reply bytes appended to a buffer, and the answer recorded
 * for an option. Started() sends the opening requests first, so later DO and WILL bytes for those
 * options count as answers to them. Record gathers what the session hands on. The static Put
 * functions cover the sending side and need no session.
 */
#include "link/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/pty_device.h"

namespace kaldo::link::telnet {
namespace {

using kaldo_test::Bytes;
using kaldo_test::Hex;

// Neither option is in the lists given to the session, so a peer that brings one up must get a
// refusal.
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kTerminalType = 24;

// What the session handed on, in order: data bytes, and subnegotiations as
// "SB option: payload".
struct Record final : Receiver {
  Bytes data;
  std::vector<std::string> subnegotiations;
  void Data(std::uint8_t byte) override { data.push_back(byte); }
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override {
    // The payload is turned into text at once, so the record does not depend on how long the span
    // stays valid.
    subnegotiations.push_back("SB " + std::to_string(option) + ": " + Hex(Bytes(payload.begin(), payload.end())));
  }
};

// The session of the RFC 2217 port, with its requests sent.
Session Started() {
  Session session({kBinary, kSuppressGoAhead, kComPortOption}, {kBinary, kSuppressGoAhead});
  // The opening bytes are dropped here, so an empty reply buffer in a test means nothing was sent
  // after them.
  Bytes requests;
  session.Start(requests);
  return session;
}

TEST(Telnet, StartsByAskingForItsOptions) {
  Session session({kBinary, kSuppressGoAhead, kComPortOption}, {kBinary, kSuppressGoAhead});
  Bytes requests;
  session.Start(requests);
  // The first list is offered with WILL (FB), the second asked for with DO (FD), option by option.
  // 2C stands only in the first list, so no FF FD 2C follows.
  EXPECT_EQ(Hex(requests), "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C");
  EXPECT_FALSE(session.Settled());
  EXPECT_EQ(session.Ours(kComPortOption), Answer::kPending);
}

TEST(Telnet, TakesThePeersBytesApartInAnyChunking) {
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;  // as they arrive
    std::string data;
    std::vector<std::string> subnegotiations;
    std::string replies;
  };
  // In the third case even IAC 07 is swallowed, which leaves 41 42 43. When IAC WILL 1 breaks into
  // a subnegotiation, the payload is lost, the offer is refused, and 05 is data again. The
  // overlong block still needs its IAC SE before 02 counts as data. Of the two DONTs only the
  // first changes anything, so only one WONT goes out.
  const Case cases[] = {
      {"0xFF doubled in data", {{0x41, IAC, IAC, 0x42}}, "41 FF 42", {}, ""},
      {"doubled 0xFF split between chunks", {{0x41, IAC}, {IAC, 0x42}}, "41 FF 42", {}, ""},
      {"commands of their own are consumed", {{0x41, IAC, 241, 0x42, IAC, 249, IAC, 246, 0x43, IAC, 0x07}},
       "41 42 43", {}, ""},
      {"a subnegotiation, 0xFF inside doubled", {{IAC, SB, 44, 101, 0x00, 0x01, IAC, IAC, 0x00, IAC, SE, 0x15}},
       "15", {"SB 44: 65 00 01 FF 00"}, ""},
      {"a subnegotiation that comes in pieces",
       {{IAC, SB, 44, 101, 0x00}, {0x00, 0x25}, {0x80, IAC}, {SE}, {0x06}},
       "06", {"SB 44: 65 00 00 25 80"}, ""},
      {"only part of a subnegotiation: nothing yet, and no data taken from it",
       {{IAC, SB, 44, 101, 0x00, 0x00}}, "", {}, ""},
      {"a command inside a subnegotiation ends it unfinished and counts",
       {{IAC, SB, 44, 101, 0x00, IAC, WILL, kEcho, 0x05}}, "05", {}, "FF FE 01"},
      {"an overlong subnegotiation is dropped whole",
       {Bytes{IAC, SB, 44}, Bytes(kMaxSubnegotiation + 1, 0x33), Bytes{IAC, SE, 0x02}}, "02", {}, ""},
      {"options we did not ask for are refused", {{IAC, WILL, kEcho, IAC, DO, kTerminalType}}, "", {},
       "FF FE 01 FF FC 18"},
      {"an option the peer drops is agreed to once", {{IAC, DO, kBinary, IAC, DONT, kBinary, IAC, DONT, kBinary}}, "",
       {}, "FF FC 00"},
      {"answers to our requests need no answer",
       {{IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kSuppressGoAhead, IAC, WILL, kSuppressGoAhead, IAC, DO,
         kComPortOption}},
       "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Piece by piece as given, and byte by byte: the same result.
    for (const bool bytewise : {false, true}) {
      // A new session for each pass, because parser state and option answers carry over from one
      // Receive to the next.
      Session session = Started();
      Record record;
      Bytes replies;
      for (const Bytes& chunk : c.chunks) {
        if (bytewise) {
          // This puts a boundary inside each command, so a pending IAC, verb or payload has to
          // survive between calls.
          for (const std::uint8_t b : chunk) session.Receive(std::span(&b, 1), record, replies);
        } else {
          session.Receive(chunk, record, replies);
        }
      }
      EXPECT_EQ(Hex(record.data), c.data);
      EXPECT_EQ(record.subnegotiations, c.subnegotiations);
      EXPECT_EQ(Hex(replies), c.replies);
    }
  }
}

TEST(Telnet, KnowsWhichOfItsRequestsThePeerTookOrRefused) {
  Session session = Started();
  Record record;
  Bytes replies;
  // DO and DONT answer our WILL and show in Ours; WILL and WONT answer our DO and show in Theirs.
  // Four of the five requests are answered here, and a refusal counts as an answer just as consent
  // does.
  session.Receive(Bytes{IAC, DO, kBinary, IAC, WILL, kBinary, IAC, WONT, kSuppressGoAhead, IAC, DONT, kComPortOption},
                  record, replies);
  EXPECT_EQ(session.Ours(kBinary), Answer::kAccepted);
  EXPECT_EQ(session.Theirs(kBinary), Answer::kAccepted);
  EXPECT_EQ(session.Theirs(kSuppressGoAhead), Answer::kRefused);
  EXPECT_EQ(session.Ours(kComPortOption), Answer::kRefused);
  EXPECT_FALSE(session.Settled()) << "our own go-ahead request is still unanswered";
  session.Receive(Bytes{IAC, DO, kSuppressGoAhead}, record, replies);
  EXPECT_TRUE(session.Settled());
  EXPECT_EQ(Hex(replies), "") << "answers to requests are never answered again";
  // Withdrawn later: agreed to, and no longer in force.
  session.Receive(Bytes{IAC, WONT, kBinary}, record, replies);
  // This WONT changes an accepted option, so unlike a first answer it gets a reply, DONT 0.
  EXPECT_EQ(Hex(replies), "FF FE 00");
  EXPECT_EQ(session.Theirs(kBinary), Answer::kRefused);
}

TEST(Telnet, DoublesEvery0xFFItSends) {
  Bytes out;
  // A single FF would read as the start of a command. With three of them doubled, five bytes
  // become eight.
  for (const std::uint8_t b : {0x02, 0xFF, 0x05, 0xFF, 0xFF}) Session::PutData(b, out);
  EXPECT_EQ(Hex(out), "02 FF FF 05 FF FF FF FF");
  out.clear();
  const Bytes payload{1, 0x00, 0x00, 0xFF, 0x00};
  Session::PutSubnegotiation(kComPortOption, payload, out);
  // The framing IAC SB and IAC SE stay single. A payload FF left single would join the next 00
  // into a command and break the block.
  EXPECT_EQ(Hex(out), "FF FA 2C 01 00 00 FF FF 00 FF F0");
}

}  // namespace
}  // namespace kaldo::link::telnet
