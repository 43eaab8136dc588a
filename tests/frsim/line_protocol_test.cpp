// The device side of the link, driven through the pseudo-terminal by a host
// written here, byte by byte.
#include <regex>

#include "line_fixture.h"

namespace frsim {
namespace {

using namespace line_test;

class LineProtocol : public LineTest {};

TEST_F(LineProtocol, CommandIsAckedExecutedOnceAndAnsweredUntilTheHostAcks) {
  Open();
  Exchange({ENQ}, {NAK});
  // The frame and its check byte written out by hand: length 1, code 0xFC, check 0x01 ^ 0xFC.
  Exchange({0x02, 0x01, 0xFC, 0xFD}, {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
  // A damaged answer: NAK it, the device waits for the next ENQ and sends it again.
  host.Send({NAK});
  Exchange({ENQ}, {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
  // An ENQ without ACK or NAK (the host lost the answer) gets it again too.
  Exchange({ENQ}, {ACK, 0x02, 0x03, 0xFC, 0x00, 0x01, 0xFE});
  host.Send({ACK});
  Exchange({ENQ}, {NAK});

  ASSERT_EQ(line().commands().size(), 1u);
  EXPECT_EQ(Hex(line().commands()[0]), "FC");
  const std::vector<std::string> journal = serial_host::ReadLines(line().journal_path());
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(std::regex_match(journal[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 1 FC 00)")))
      << journal[0];
}

TEST_F(LineProtocol, AnswerCarriesTheCodeErrorAndFieldsWithTheirCheckByte) {
  Start();
  line().SetAnswer(0x11, {0x11, 0x4F, 0x05, 0x07, 0xFF});
  Open();
  const Bytes command = {0x02, 0x03, 0x11, 0x05, 0x07, 0x10};  // 0x03 ^ 0x11 ^ 0x05 ^ 0x07 = 0x10
  Exchange(command, {ACK, 0x02, 0x05, 0x11, 0x4F, 0x05, 0x07, 0xFF, 0x05 ^ 0x11 ^ 0x4F ^ 0x05 ^ 0x07 ^ 0xFF});
  EXPECT_EQ(Hex(line().commands().at(0)), "11 05 07");
  // Told nothing of the layouts, the line shows no parameter byte.
  EXPECT_EQ(serial_host::ReadLines(line().journal_path()).at(0).substr(25), "1 11 4F ****");
}

TEST_F(LineProtocol, DamagedOrEmptyFramesAreNakedAndNotExecuted) {
  struct Case {
    const char* what;
    Bytes frame;
  };
  const Case cases[] = {
      {"wrong check byte", {0x02, 0x01, 0xFC, 0xFC}},
      {"length 0", {0x02, 0x00, 0x00}},
      {"one data byte flipped", {0x02, 0x03, 0x11, 0x05, 0x06, 0x10}},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange(c.frame, {NAK});
    Exchange({ENQ}, {NAK});
  }
  EXPECT_TRUE(line().commands().empty());
  EXPECT_TRUE(serial_host::ReadLines(line().journal_path()).empty());
}

TEST_F(LineProtocol, FrameCutShortIsDroppedUnansweredAndNotExecuted) {
  Open();
  Unanswered({0x02, 0x03, 0x11, 0x05});
  Exchange({ENQ}, {NAK});
  EXPECT_TRUE(line().commands().empty());
}

TEST_F(LineProtocol, IntactFrameWhileAnAnswerIsHeldRunsAsANewCommand) {
  Open();
  Exchange(Framed({0x10, 0x1E, 0, 0, 0}), {ACK, 0x02, 0x03, 0x10, 0x00, 0x01, 0x12});
  // The host sends the same command again without collecting the answer: it runs again, visibly.
  Exchange(Framed({0x10, 0x1E, 0, 0, 0}), {ACK, 0x02, 0x03, 0x10, 0x00, 0x02, 0x11});
  Exchange({ENQ}, {ACK, 0x02, 0x03, 0x10, 0x00, 0x02, 0x11});
  host.Send({ACK});
  Exchange({ENQ}, {NAK});
  EXPECT_EQ(line().commands().size(), 2u);
  EXPECT_EQ(serial_host::ReadLines(line().journal_path()).size(), 2u);
}

TEST_F(LineProtocol, SilentWhileTheLineRunsAtAnotherSpeed) {
  Open(9600);
  Unanswered({ENQ});
  Unanswered(Framed({0xFC}));
  ASSERT_TRUE(host.SetBaud(2400));
  Exchange({ENQ}, {NAK});
  EXPECT_TRUE(line().commands().empty());
}

TEST_F(LineProtocol, NoiseFromTheHostNeverWedgesTheLine) {
  Open();
  // Noise rich in protocol bytes: STX with every length, stray ENQ, ACK and NAK.
  Bytes noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245 + 12345;
    const std::uint8_t byte = static_cast<std::uint8_t>(state >> 16);
    noise.push_back(byte % 5 == 0 ? std::uint8_t{0x02} : byte);
  }
  host.Send(noise);
  host.ReceiveUntilQuiet(kNoAnswer);
  // Whatever it made of the noise, a held answer is collected and the line is ready again.
  host.Send({ACK});
  Exchange({ENQ}, {NAK});
  const auto sequence = static_cast<std::uint8_t>(line().commands().size() + 1);
  Exchange({0x02, 0x01, 0xFC, 0xFD},
           {ACK, 0x02, 0x03, 0xFC, 0x00, sequence, static_cast<std::uint8_t>(0x03 ^ 0xFC ^ sequence)});
}

}  // namespace
}  // namespace frsim
