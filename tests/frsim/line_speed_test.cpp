// The line's speed: command 0x14 for this line's port moves the device to the
// new rate only once the exchange that carried it has ended, so the host sees
// the whole exchange at the old rate.
#include "line_fixture.h"

namespace frsim {
namespace {

using namespace line_test;

// Exchange parameters: password 30, port, speed code 2 (9600 baud), time-out byte 100.
Bytes ExchangeParameters(std::uint8_t port) { return Framed({0x14, 30, 0, 0, 0, port, 2, 100}); }

class LineSpeed : public LineTest {
 protected:
  // The device answers this ENQ at `baud` only.
  void AnswersOnlyAt(unsigned baud, unsigned other) {
    ASSERT_TRUE(host.SetBaud(other));
    Unanswered({ENQ});
    ASSERT_TRUE(host.SetBaud(baud));
    Exchange({ENQ}, {NAK});
  }
};

TEST_F(LineSpeed, AcceptedExchangeParametersMoveTheLineAfterTheClosingNak) {
  struct Case {
    const char* what;
    std::uint8_t frame_port;
    std::uint8_t error;
    bool moves;
  };
  const Case cases[] = {
      {"this port, executed", 1, 0x00, true},
      {"this port, refused by the register", 1, 0x4F, false},
      {"another port", 0, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start({.speed_code = 0, .port = 1});
    line().SetAnswer(0x14, {0x14, c.error});
    Open(2400);
    const Bytes answer = {ACK, 0x02, 0x02, 0x14, c.error, static_cast<std::uint8_t>(0x02 ^ 0x14 ^ c.error)};
    Exchange(ExchangeParameters(c.frame_port), answer);
    // A damaged answer is read again at the old rate.
    host.Send({NAK});
    Exchange({ENQ}, answer);
    host.Send({ACK});
    Exchange({ENQ}, {NAK});
    if (c.moves) {
      AnswersOnlyAt(9600, 2400);
    } else {
      AnswersOnlyAt(2400, 9600);
    }
    host.Close();
  }
}

TEST_F(LineSpeed, AnotherCommandBeforeTheClosingNakKeepsTheOldRate) {
  Start({.speed_code = 0, .port = 0});
  line().SetAnswer(0x14, {0x14, 0x00});
  Open(2400);
  Exchange(ExchangeParameters(0), {ACK, 0x02, 0x02, 0x14, 0x00, 0x16});
  // The host never collected that answer: its exchange failed, so the line must stay.
  Exchange(Framed({0x11, 30, 0, 0, 0}), {ACK, 0x02, 0x03, 0x11, 0x00, 0x02, 0x10});
  host.Send({ACK});
  Exchange({ENQ}, {NAK});
  AnswersOnlyAt(2400, 9600);
}

TEST(LineDevice, ServesAnExistingTerminalAtItsOwnRateAndMovesItAfterExchangeParameters) {
  serial_host::Host host;
  std::string device;
  ASSERT_TRUE(host.OpenPtyMaster(device, 1200));
  SimulatedLine line({.speed_code = 1}, {}, device);
  line.SetAnswer(0x14, {0x14, 0x00});
  // frsim owns this line's rate: it set 4800 itself.
  EXPECT_EQ(host.Baud(), 4800u);
  host.Send(ExchangeParameters(0));
  EXPECT_EQ(Hex(host.Receive(6)), "06 02 02 14 00 16");
  host.Send({ACK, ENQ});
  EXPECT_EQ(Hex(host.Receive(1)), "15");
  // The device moves right after that NAK, so by its answer to the next ENQ it has moved.
  host.Send({ENQ});
  EXPECT_EQ(Hex(host.Receive(1)), "15");
  EXPECT_EQ(host.Baud(), 9600u);

  // A second simulator on the same line is refused.
  std::string error;
  EXPECT_EQ(Line::OpenDevice(device, 4800, error), nullptr);
  EXPECT_NE(error.find("cannot lock " + device), std::string::npos) << error;
}

TEST_F(LineSpeed, EverySpeedCodeAnswersAtItsOwnRateOnly) {
  for (unsigned code = 0; code < kSpeedCodeBaud.size(); ++code) {
    SCOPED_TRACE(code);
    Start({.speed_code = code});
    Open(kSpeedCodeBaud[code]);
    Exchange({ENQ}, {NAK});
    ASSERT_TRUE(host.SetBaud(kSpeedCodeBaud[(code + 1) % kSpeedCodeBaud.size()]));
    Unanswered({ENQ});
    host.Close();
  }
}

TEST_F(LineSpeed, RealTimeSendsNoFasterThanTheLineRate) {
  Start({.speed_code = 0, .real_time = true});
  Open(2400);
  // Timed from before the send: a test thread that wakes late after it
  // could only shorten what it measures.
  const auto first = std::chrono::steady_clock::now();
  host.Send(Framed({0xFC}));
  const Bytes got = host.Receive(7);
  const auto last = std::chrono::steady_clock::now();
  ASSERT_EQ(got.size(), 7u) << Hex(got);
  // Seven bytes of ten bits at 2400 baud take at least 29 ms on the wire.
  EXPECT_GE(last - first, std::chrono::microseconds(7 * 10 * 1000000 / 2400));
}

}  // namespace
}  // namespace frsim
