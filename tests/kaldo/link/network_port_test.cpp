// The serial port on a serial device server, against a scripted server on
// loopback: RFC 2217's negotiation and settings, 0xFF both ways, servers that
// refuse, stay silent or break off, and raw TCP; servers that never stop
// sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/rfc2217_port.h"
#include "link/serial_port.h"
#include "link/telnet.h"
#include "link_fixture.h"
#include "support/flood_server.h"
#include "support/tcp_peer.h"

namespace kaldo::link {
namespace {

using kaldo_test::Bytes;
using kaldo_test::Hex;
using kaldo_test::TcpPeer;
using kaldo_test::TcpRule;
using telnet::DO;
using telnet::DONT;
using telnet::IAC;
using telnet::WILL;

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kComPort = telnet::kComPortOption;

Bytes Sb(Bytes payload) {
  Bytes out;
  telnet::Session::PutSubnegotiation(kComPort, payload, out);
  return out;
}

// What ser2net says first: it offers and asks for binary transmission and
// suppressed go-aheads, and asks for the COM port option.
const Bytes kGreeting{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DO, kComPort};

// The settings of 8N1 at `baud` without flow control, and the purge, each as
// the client asks and as the server answers.
std::vector<TcpRule> Acknowledging(std::uint32_t baud) {
  // The highest byte goes first: 9600 is 0x2580 and gives 00 00 25 80.
  const Bytes b{static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  std::vector<TcpRule> rules;
  // The purge has to stay last, because the test of the byte held before the purge changes its
  // answer through rules.back().
  for (const Bytes& request : {Bytes{kSetBaudRate, b[0], b[1], b[2], b[3]}, Bytes{kSetDataSize, 8},
                               Bytes{kSetParity, 1}, Bytes{kSetStopSize, 1}, Bytes{kSetControl, 1},
                               Bytes{kPurgeData, 1}}) {
    Bytes reply = request;
    // An answer repeats the request with only its code raised by kServerReply, so the speed's
    // answer carries 101, the code written out in later tests. The unchanged values tell the
    // client that its setting was taken.
    reply[0] = static_cast<std::uint8_t>(reply[0] + kServerReply);
    rules.push_back({Sb(request), Sb(reply)});
  }
  return rules;
}

std::vector<TcpRule> Join(std::vector<TcpRule> a, const std::vector<TcpRule>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class NetworkPort : public LinkFixture {
 protected:
  void TearDown() override {
    ReleaseCOM();
    LinkFixture::TearDown();
  }
  // Starts a scripted server and points COM1 at the port it got. Another call replaces peer_ and
  // destroys the earlier server, so a reference from the first call must not be used after it.
  TcpPeer& Server(std::vector<TcpRule> rules, const std::string& scheme = "rfc2217") {
    peer_ = std::make_unique<TcpPeer>(std::move(rules));
    MapCom1(scheme + "://127.0.0.1:" + std::to_string(peer_->port()));
    return *peer_;
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : LogTexts()) {
      if (line.rfind("ERROR ", 0) == 0) errors.push_back(line);
    }
    return errors;
  }
  std::unique_ptr<TcpPeer> peer_;
};

TEST_F(NetworkPort, SetsTheLineAndPurgesThenCarries0xFFBothWays) {
  // The server answers only once 0xFF has arrived doubled with 0x05 after it. Its six bytes carry
  // three of data: 0x15, a doubled 0xFF that counts as one, and 0x06. The command IAC 241 between
  // them must vanish.
  TcpPeer& server = Server(Join({{{}, kGreeting}, {{0xFF, 0xFF, 0x05}, {0x15, IAC, IAC, IAC, 241, 0x06}}},
                                Acknowledging(9600)));
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  const Bytes opening = server.Received().at(0);
  // Five options of three bytes each make these 15 bytes: FB is WILL, FD is DO, and 2C is the COM
  // port option.
  EXPECT_EQ(Hex(Bytes(opening.begin(), opening.begin() + 15)), "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C");
  // The control values 9 and 12 have no rule in Acknowledging, so this server leaves them
  // unanswered. The empty error list at the end shows that the driver does not complain about
  // that.
  for (const Bytes& setting : {Sb({kSetBaudRate, 0x00, 0x00, 0x25, 0x80}), Sb({kSetDataSize, 8}), Sb({kSetParity, 1}),
                               Sb({kSetStopSize, 1}), Sb({kSetControl, 1}), Sb({kSetControl, 9}),
                               Sb({kSetControl, 12}), Sb({kPurgeData, 1})}) {
    EXPECT_TRUE(Contains(opening, setting)) << Hex(setting) << " missing in " << Hex(opening);
  }
  PutCOM(0xFF);
  PutCOM(0x05);
  EXPECT_EQ(Hex(Collect(3)), "15 FF 06") << "a Telnet command was taken for data";
  EXPECT_TRUE(Contains(server.Received().at(0), {0xFF, 0xFF, 0x05}));
  CloseCOM();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(NetworkPort, KeepsTheConnectionAndSendsOnlyWhatChanged) {
  TcpPeer& server = Server(Join(Join({{{}, kGreeting}}, Acknowledging(9600)), Acknowledging(115200)));
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  CloseCOM();
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  CloseCOM();
  ASSERT_TRUE(OpenCOM(1, sd115200, 8, 1, 0));
  PutCOM(0x05);
  EXPECT_FALSE(WaitCOM(Clock::now() + std::chrono::milliseconds(1)));
  // The server records bytes in its own time. Waiting for 0x05, the last byte sent, makes the copy
  // taken next complete.
  ASSERT_TRUE(server.WaitUntil([](const std::vector<Bytes>& r) { return !r.empty() && r.back().back() == 0x05; }));
  const std::vector<Bytes> received = server.Received();
  ASSERT_EQ(received.size(), 1u) << "the connection was made again";
  const Bytes& all = received[0];
  const Bytes slow = Sb({kSetBaudRate, 0x00, 0x00, 0x25, 0x80});
  const Bytes fast = Sb({kSetBaudRate, 0x00, 0x01, 0xC2, 0x00});
  const Bytes purge = Sb({kPurgeData, 1});
  int purges = 0;
  // The search goes on one byte past each match, or it would find the same purge for ever. The
  // second open changes no setting and must still purge.
  for (auto at = all.begin(); (at = std::search(at, all.end(), purge.begin(), purge.end())) != all.end(); ++at) ++purges;
  EXPECT_EQ(purges, 3) << "one purge each exchange";
  const auto first_slow = std::search(all.begin(), all.end(), slow.begin(), slow.end());
  EXPECT_EQ(std::search(first_slow + 1, all.end(), slow.begin(), slow.end()), all.end()) << "settings sent again";
  const auto at_fast = std::search(all.begin(), all.end(), fast.begin(), fast.end());
  ASSERT_NE(at_fast, all.end());
  EXPECT_EQ(all.back(), 0x05);
  EXPECT_LT(at_fast, all.end() - 1) << "the new speed goes out before the next byte";
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(NetworkPort, WhatTheServerHeldBeforeThePurgeNeverReachesTheLink) {
  // Before each purge's answer, a byte the device sent earlier.
  std::vector<TcpRule> rules = Acknowledging(9600);
  // The answer becomes 0x33 followed by the purge's acknowledgement. If the driver kept what came
  // before the acknowledgement, Collect would return 33 instead of 15.
  rules.back().answer.insert(rules.back().answer.begin(), 0x33);
  TcpPeer& server = Server(Join(Join({{{}, kGreeting}}, rules), {{{0x05}, {0x15}}}));
  for (int exchange = 0; exchange < 2; ++exchange) {
    SCOPED_TRACE(exchange);
    ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
    PutCOM(0x05);
    EXPECT_EQ(Hex(Collect(1)), "15");
    CloseCOM();
  }
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(NetworkPort, AServerThatNeverAcknowledgesCostsABoundedWaitAndALogLine) {
  // It answers the negotiation, and only part of the speed's answer, once.
  TcpPeer& server = Server({{{}, kGreeting}, {Sb({kPurgeData, 1}), {IAC, telnet::SB, kComPort, 101, 0x00}, false, 1},
                            {{0x05}, {0x00, 0x25, 0x80, IAC, telnet::SE, 0x15}}});
  // Missing acknowledgements do not fail the open, unlike a refusal or a wrong value in the next
  // test. They cost time and two log lines, one for the settings together and one for the purge.
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("did not acknowledge SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find("did not acknowledge PURGE-DATA"), std::string::npos) << errors[1];
  // The rest of the broken-off answer is no data.
  PutCOM(0x05);
  // The reply to 0x05 first finishes the cut-off speed answer with 00 25 80 and IAC SE; only the
  // 0x15 behind them is data. A parser that had lost its place would hand over 00 here.
  EXPECT_EQ(Hex(Collect(1)), "15");
  CloseCOM();
  // Found out once: the next exchange neither waits for it nor says so again.
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(NetworkPort, AServerThatRefusesOrCannotBeReachedFailsTheOpen) {
  struct Case {
    const char* what;
    std::vector<TcpRule> rules;
    bool listening;
    const char* scheme;
    std::string error;
  };
  // The speed case answers 0x12C0, which is 4800, where 0x2580, 9600, was asked, and an answer
  // with another value fails the open. The server with its device in use sends its text and then
  // closes, and the driver quotes that text without its line end.
  const Case cases[] = {
      {"refuses the COM port option",
       {{{}, {IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DONT, kComPort}}},
       true,
       "rfc2217",
       "the server refuses the COM port option (RFC 2217)"},
      {"refuses binary transmission",
       {{{}, {IAC, DO, kComPort, IAC, DONT, 0, IAC, WILL, 0, IAC, WILL, 3, IAC, DO, 3}}},
       true,
       "rfc2217",
       "the server refuses binary transmission"},
      {"never answers the negotiation", {}, true, "rfc2217", "did not answer the Telnet negotiation within 500 ms"},
      {"cannot run the line at the speed asked",
       {{{}, kGreeting}, {Sb({kSetBaudRate, 0x00, 0x00, 0x25, 0x80}), Sb({101, 0x00, 0x00, 0x12, 0xC0})}},
       true,
       "rfc2217",
       "the server set SET-BAUDRATE 4800 instead of 9600"},
      {"has its device in use", {{{}, {'P', 'o', 'r', 't', ' ', 'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'}, true}},
       true, "tcp", "the server closed the connection (the server said: Port in use)"},
      {"is not there", {}, false, "tcp", "cannot connect to 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("KALDO.LOG", "");
    Server(c.rules, c.scheme);
    if (!c.listening) {
      // The port number is read before the server is destroyed, because the address must be one
      // where a server no longer listens.
      const int port = peer_->port();
      peer_.reset();
      MapCom1(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port));
    }
    EXPECT_FALSE(OpenCOM(1, sd9600, 8, 1, 0));
    const std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find(c.error), std::string::npos) << errors.back();
    EXPECT_EQ(errors.back().rfind("ERROR OpenCOM failed: ", 0), 0u) << errors.back();
    CloseCOM();
  }
}

TEST_F(NetworkPort, RawTcpCarriesTheBytesAsTheyAreAndConnectsAgainAfterALoss) {
  // Raw TCP has no escaping: 0xFF goes out and comes back as a single byte, and the server sees
  // just the two bytes written, with no negotiation before them.
  TcpPeer& server = Server({{{0x05}, {0xFF, 0x15}}}, "tcp");
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  PutCOM(0xFF);
  PutCOM(0x05);
  EXPECT_EQ(Hex(Collect(2)), "FF 15");
  ASSERT_TRUE(server.WaitUntil([](const std::vector<Bytes>& r) { return r.size() == 1 && r[0].size() == 2; }));
  EXPECT_EQ(Hex(server.Received()[0]), "FF 05");
  server.Hangup();
  // WaitCOM returns true for a lost connection as well as for input, so the 30 seconds only limit
  // a test that would otherwise hang.
  EXPECT_TRUE(WaitCOM(Clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(COMLost());
  CloseCOM();
  ASSERT_TRUE(OpenCOM(1, sd9600, 8, 1, 0));
  EXPECT_FALSE(COMLost());
  PutCOM(0x05);
  EXPECT_EQ(Hex(Collect(2)), "FF 15");
  EXPECT_EQ(server.Received().size(), 2u);
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKb(const std::string& field) {
  // Finds a line such as "VmRSS:    1234 kB" by its name and colon; stol skips the blanks and
  // stops before the unit. A missing field gives 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// A server that sends without end, whatever it is sent, gets no more of the
// driver than a silent one: each call fails within the exchange's own limits,
// the driver's memory stays where it was, and a server that floods the
// negotiation is dropped as a faulty one.
TEST_F(NetworkPort, AServerThatNeverStopsSendingFailsEachCallWithinItsLimits) {
  Bytes negotiation;  // options offered and withdrawn, which are answered
  for (std::uint8_t option = 100; option < 200; ++option) {
    negotiation.insert(negotiation.end(), {IAC, WILL, option, IAC, telnet::WONT, option});
  }
  struct Case {
    const char* what;
    const char* scheme;
    kaldo_test::FloodServer::Options flood;
    // eComBusy is the result when the port could not be opened, eBad when the exchange failed
    // after the open.
    std::int8_t result;
    const char* error;  // in the last ERROR line, if any
  };
  const Case cases[] = {
      {"Telnet negotiation, never reading", "rfc2217", {negotiation, false, std::chrono::seconds(8)}, eComBusy,
       "the server floods the line with Telnet negotiation"},
      {"data over raw TCP", "tcp", {{0x33}, true}, eBad, nullptr},
      {"data over RFC 2217, every setting acknowledged", "rfc2217", {{0x33}, true}, eBad, nullptr},
  };
  constexpr auto kBound = std::chrono::seconds(6);  // a silent device's whole call, and some
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("KALDO.LOG", "");
    kaldo_test::FloodServer server(c.flood);
    ASSERT_GT(server.port(), 0);
    MapCom1(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port()));
    // The peak is counted from here (the kernel's own reset of it).
    std::ofstream("/proc/self/clear_refs") << "5";
    // The peak was just set back to about the present size, so VmHWM minus this value is what the
    // two calls added. The limit below is 16 MiB.
    const long resident = StatusKb("VmRSS");
    for (int call = 0; call < 2; ++call) {
      SCOPED_TRACE(call);
      translate::DataArrayType buffer;
      const std::uint8_t frame[] = {0x05, 0x11, 0x1E, 0x00, 0x00, 0x00};
      // Buffer positions count from 1, and position 1 holds the length: 5 bytes follow it.
      for (std::size_t i = 0; i < sizeof frame; ++i) buffer.Set(static_cast<int>(i + 1), frame[i]);
      const auto start = Clock::now();
      EXPECT_EQ(SendData(buffer, 1, 6), c.result);
      EXPECT_LT(Clock::now() - start, kBound);
    }
    EXPECT_LT(StatusKb("VmHWM") - resident, 16 * 1024) << "kB more at the peak";
    if (c.error != nullptr) {
      const std::vector<std::string> errors = Errors();
      ASSERT_FALSE(errors.empty());
      EXPECT_NE(errors.back().find(c.error), std::string::npos) << errors.back();
      // Two accepted connections for two calls show that the first call did not leave the flooding
      // connection for the second to reuse.
      EXPECT_EQ(server.accepted(), 2) << "the faulty server was not dropped";
    }
    ReleaseCOM();
  }
}

}  // namespace
}  // namespace kaldo::link
