#include "link/protocol.h"

#include <poll.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "link/port_system.h"
#include "link/serial_port.h"
#include "link_fixture.h"
#include "support/port_calls.h"
#include "platform/text866.h"
#include "platform/ticks.h"

namespace kaldo::link {
namespace {

using kaldo_test::Bytes;
using kaldo_test::Frame;
using kaldo_test::Hex;
using kaldo_test::Join;
using kaldo_test::PtyLog;
using R = kaldo_test::PtyRule;
using translate::DataArrayType;

DataArrayType Buffer(const Bytes& frame) {
  DataArrayType buffer;
  for (std::size_t i = 0; i < frame.size(); ++i) buffer.Set(static_cast<int>(i + 1), frame[i]);
  return buffer;
}

Bytes Positions(const DataArrayType& buffer, int first, int last) {
  Bytes bytes;
  for (int p = first; p <= last; ++p) bytes.push_back(buffer.Get(p));
  return bytes;
}

// The answer frame as the buffer holds it: length, then the answer bytes.
Bytes Held(const Bytes& answer) { return Join({{static_cast<std::uint8_t>(answer.size())}, answer}); }

// A device ready for a command: NAK to the first ENQ, ACK and `answer` to the
// command, NAK to every later ENQ.
std::vector<R> Ready(const Bytes& answer) {
  return {R::OnByte(sENQ).Answer({sNAK}).Times(1), R::OnFrame().Answer(Join({{sACK}, Frame(answer)})),
          R::OnByte(sENQ).Answer({sNAK})};
}

// Trace lines as the file holds them: code page 866, CR LF ended.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += platform::Cp866(line) + "\r\n";
  return text;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class Link : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    CurrentTimeOut = 2;
  }
  void TearDown() override {
    isProtocol = false;
    CurrentTimeOut = 3;
    LinkFixture::TearDown();
  }
  std::string Trace() const { return dir_.Read(kTraceFileName); }
  int TimeOuts() const { return Occurrences(Trace(), platform::Cp866("Таймаут 2\r\n")); }
};

TEST_F(Link, PutsTheFrameOnTheWireWithItsCheckByte) {
  struct Case {
    Bytes frame;  // N, command code, data
    Bytes wire;
  };
  const Case cases[] = {
      {{0x01, 0xFC}, {0x02, 0x01, 0xFC, 0xFD}},
      {{0x03, 0x11, 0x05, 0x07}, {0x02, 0x03, 0x11, 0x05, 0x07, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.frame));
    const Bytes answer{c.frame[1], 0x00};
    kaldo_test::PtyDevice& device = Device(Ready(answer));
    DataArrayType buffer = Buffer(c.frame);
    EXPECT_EQ(SendData(buffer, 1, 6), eOK);
    // ENQ, the frame, ACK to the answer, the ENQ whose NAK ends the exchange.
    EXPECT_EQ(Hex(device.Log().received), Hex(Join({{sENQ}, c.wire, {sACK, sENQ}})));
    EXPECT_EQ(Hex(Positions(buffer, 1, 6)), Hex(Join({Held(answer), Bytes(3, 0)})))
        << "positions after the answer must read 0";
  }
}

// On a real UART a kernel drain sleeps whole ticks, and pauses between the
// bytes of one frame can make a device give up on it.
TEST_F(Link, SendsEveryRunOfBytesInOneWriteWithoutDrains) {
  const Bytes status_answer = Join({{0x11, 0x00}, Bytes(46, 0x21)});
  kaldo_test::PtyDevice& device = Device(Ready(status_answer));
  kaldo_test::CountingPortCalls counting;
  DataArrayType buffer = Buffer({0x05, 0x11, 0x1E, 0x00, 0x00, 0x00});
  EXPECT_EQ(SendData(buffer, 1, 6), eOK);
  const kaldo_test::PortCallCount count = counting.Take();
  // ENQ; the frame; ACK to the answer with the ENQ whose NAK ends the exchange.
  EXPECT_EQ(count.writes, 3);
  EXPECT_EQ(count.drains, 0);
  EXPECT_EQ(Hex(device.Log().received), "05 02 05 11 1E 00 00 00 0A 06 05");
}

// A device sends its answer as a UART delivers it, a byte time apart: the
// port wakes once for the bytes it knows are coming, not once for each, and
// every byte still arrives whole and in order.
TEST_F(Link, AnAnswerAtTheLineSpeedIsTakenInAFewReads) {
  struct Case {
    std::uint8_t speed_code;
    unsigned baud;
  };
  const Bytes status_answer = Join({{0x11, 0x00}, Bytes(45, 0x21), {0xFF}});
  for (const Case c : {Case{2, 9600}, Case{6, 115200}}) {
    SCOPED_TRACE(c.baud);
    Device({R::OnByte(sENQ).Answer({sNAK}).Paced(c.baud),
            R::OnFrame().Answer(Join({{sACK}, Frame(status_answer)})).Paced(c.baud)});
    kaldo_test::CountingPortCalls counting;
    DataArrayType buffer = Buffer({0x05, 0x11, 0x1E, 0x00, 0x00, 0x00});
    EXPECT_EQ(SendData(buffer, 1, c.speed_code), eOK);
    const kaldo_test::PortCallCount count = counting.Take();
    // NAK; ACK; STX and length; the rest; NAK: a byte late now and then costs one more.
    EXPECT_LE(count.reads, 10) << "a wake-up for every byte of the 52 the device sent";
    EXPECT_EQ(Hex(Positions(buffer, 1, 49)), Hex(Held(status_answer)));
  }
}

// A reply cannot be there the moment its question has been written: a read
// then is a system call that finds nothing, three of them in every exchange.
TEST_F(Link, LeavesTheReadAfterAWriteToTheWait) {
  Device(Ready(Join({{0x11, 0x00}, Bytes(46, 0x21)})));
  kaldo_test::CountingPortCalls counting;
  DataArrayType buffer = Buffer({0x05, 0x11, 0x1E, 0x00, 0x00, 0x00});
  EXPECT_EQ(SendData(buffer, 1, 6), eOK);
  const kaldo_test::PortCallCount count = counting.Take();
  EXPECT_EQ(count.reads_right_after_write, 0) << count.reads << " reads in all";
}

// At 2400 baud the longest command frame takes 425 ms to leave, far longer
// than three byte waits of one tick; the device acknowledges it once it has
// it all.
TEST_F(Link, CountsTheWaitsAfterAFrameFromWhenItHasLeftTheLine) {
  CurrentTimeOut = 1;
  const Bytes frame = Join({{99, 0x11}, Bytes(98, 0x01)});
  const auto transmit = std::chrono::milliseconds((1 + 100 + 1) * 10 * 1000 / 2400);
  kaldo_test::PtyDevice& device = Device({
      R::OnByte(sENQ).Answer({sNAK}).Times(1),
      R::OnFrame().Answer(Join({{sACK}, Frame({0x11, 0x00})})).After(transmit + std::chrono::milliseconds(40)),
      R::OnByte(sENQ).Answer({sNAK}),
  });
  isProtocol = true;
  DataArrayType buffer = Buffer(frame);
  EXPECT_EQ(SendData(buffer, 1, 0), eOK);
  EXPECT_EQ(device.Log().Frames(), 1) << "the frame was sent again";
  EXPECT_EQ(Occurrences(Trace(), platform::Cp866("таймаут при приеме подтверждения")), 0)
      << "the waits for the acknowledgement ran out while the frame was still leaving";
}

TEST_F(Link, RefusesASpeedCodeAboveSixWithoutTouchingThePort) {
  isProtocol = true;
  Device(Ready({0xFC, 0x00}));
  for (const std::uint8_t speed : {7, 255}) {
    DataArrayType buffer = Buffer({0x03, 0x11, 0x05, 0x07});
    EXPECT_EQ(SendData(buffer, 1, speed), eBaudRate);
    EXPECT_EQ(Hex(Positions(buffer, 1, 5)), "03 11 05 07 00");
  }
  EXPECT_TRUE(LogTexts().empty()) << "the port was opened";
  EXPECT_TRUE(device_->Log().received.empty());
  const std::string header = Lines({"Команда (десятичное значение): 17", "Текущий таймаут: 2", "Передаваемые данные: 5, 7"});
  EXPECT_EQ(Trace(), header + header);
}

TEST_F(Link, ReportsAPortThatCannotBeOpened) {
  isProtocol = true;
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 2, 1), eComBusy);
  EXPECT_EQ(Hex(Positions(buffer, 1, 3)), "01 FC 00");
  EXPECT_EQ(Trace(), Lines({"Команда (десятичное значение): 252", "Текущий таймаут: 2", "Передаваемые данные: ",
                            "Скорость передачи : 1", "Номер порта : 2", "Ошибка : Невозможно открыть порт",
                            "Конец выполнения команды", ""}));
}

TEST_F(Link, WritesTheTraceBlockOfAGoodExchange) {
  isProtocol = true;
  CurrentTimeOut = 3;
  Device(Ready({0xFC, 0x00, 0x01}));
  // A read-only trace gets its attributes set to normal and is appended to.
  dir_.Write(kTraceFileName, "old\r\n");
  ASSERT_EQ(chmod(kTraceFileName, 0400), 0);
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 1, 1), eOK);
  const std::string expected =
      "old\r\n" + Lines({"Команда (десятичное значение): 252", "Текущий таймаут: 3", "Передаваемые данные: ",
                         "Скорость передачи : 1", "Номер порта : 1", "Послали ENQ", "Приняли NAK 21", "Посылаем команду",
                         "Принимаем подтверждение  Приняли ACK 6", "Принимаем ответ", "Приняли STX 2", "Приняли длину 3",
                         "Получен байт: 252", "Получен байт: 0", "Получен байт: 1", "Получен байт CRC: 254",
                         "CRC совпало", "Послали ENQ", "Приняли NAK 21", "Конец выполнения команды", ""});
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(Trace().substr(5, 4), "\x8A\xAE\xAC\xA0") << "not code page 866";
}

TEST_F(Link, AnUnwritableTraceLeavesTheExchangeAlone) {
  isProtocol = true;
  ASSERT_EQ(mkdir(kTraceFileName, 0700), 0);
  Device(Ready({0xFC, 0x00}));
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 1, 6), eOK);
  EXPECT_EQ(Hex(Positions(buffer, 1, 3)), "02 FC 00");
}

TEST_F(Link, ReadsAndAcknowledgesAnAnswerLeftFromAnEarlierCommand) {
  const Bytes old_answer{0x11, 0x00, 0x2A};
  kaldo_test::PtyDevice& device =
      Device({R::OnByte(sENQ).Answer(Join({{sACK}, Frame(old_answer)})).Times(1), R::OnByte(sENQ).Answer({sNAK}),
              R::OnFrame().Answer(Join({{sACK}, Frame({0xFC, 0x00})}))});
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 1, 6), eBad);
  EXPECT_EQ(device.Log().Frames(), 0) << "the new command was sent";
  EXPECT_EQ(Hex(device.Log().received), "05 06 05");
  EXPECT_EQ(ForeignAnswerCode(), std::nullopt) << "an answer before the frame taken for one after it";
  EXPECT_EQ(Hex(Positions(buffer, 1, 5)), Hex(Join({Held(old_answer), {0x00}})));
}

// The frame was lost on its way and the device offers an answer it held: one
// with another command's code is acknowledged like an answer left from an
// earlier command and is never the command's result.
TEST_F(Link, TakesAnAnswerOfAnotherCommandAfterTheFrameForAnEarlierAnswer) {
  struct Case {
    const char* what;
    Bytes answer;
    std::int8_t result;
    std::optional<std::uint8_t> foreign;
  };
  const Case cases[] = {
      {"another code", {0x10, 0x00, 0x2A}, eBad, 0x10},
      {"no code at all", {}, eBad, 0x00},
      {"its own code", {0x11, 0x00, 0x2A}, eOK, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    isProtocol = true;
    kaldo_test::PtyDevice& device = Device(Ready(c.answer));
    DataArrayType buffer = Buffer({0x05, 0x11, 0x1E, 0x00, 0x00, 0x00});
    EXPECT_EQ(SendData(buffer, 1, 6), c.result);
    EXPECT_EQ(ForeignAnswerCode(), c.foreign);
    EXPECT_EQ(device.Log().Frames(), 1) << "the command was sent again";
    EXPECT_EQ(Hex(device.Log().received), "05 02 05 11 1E 00 00 00 0A 06 05");
    const std::string end = Lines({"CRC совпало", "Послали ENQ", "Приняли NAK 21", "Конец выполнения команды", ""});
    const std::string trace = Trace();
    ASSERT_GT(trace.size(), end.size());
    EXPECT_EQ(trace.substr(trace.size() - end.size()), end);
    EXPECT_EQ(Occurrences(trace, Lines({"Посылаем команду"})), 1);
    ::unlink(kTraceFileName);
  }
}

TEST_F(Link, AsksAgainForAnAnswerWithAWrongCheckByte) {
  const Bytes answer{0xFC, 0x00, 0x15};
  kaldo_test::PtyDevice& device = Device({
      R::OnByte(sENQ).Answer({sNAK}).Times(1),
      R::OnFrame().Answer(Join({{sACK}, kaldo_test::WithBadCheck(Frame(answer))})).Times(1),
      R::OnByte(sENQ).Answer(Join({{sACK}, Frame(answer)})).Times(1),
      R::OnByte(sENQ).Answer({sNAK}),
  });
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 1, 6), eOK);
  EXPECT_EQ(Hex(device.Log().received), "05 02 01 FC FD 15 05 06 05");
  EXPECT_EQ(Hex(Positions(buffer, 1, 4)), Hex(Held(answer)));
}

// The device missed the host's ACK to a good answer and sends it again; a
// reread that fails must not stand for the answer already collected.
TEST_F(Link, KeepsTheGoodAnswerWhenItsRereadFails) {
  const Bytes answer{0xFC, 0x00, 0x2A};
  struct Case {
    const char* what;
    Bytes reread;
  };
  const Case cases[] = {
      {"wrong check byte", kaldo_test::WithBadCheck(Frame({0xFC, 0x00, 0x99}))},
      {"cut short", {0x02, 0x04, 0xFC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kaldo_test::PtyDevice& device = Device({
        R::OnByte(sENQ).Answer({sNAK}).Times(1),
        R::OnFrame().Answer(Join({{sACK}, Frame(answer)})).Times(1),
        R::OnByte(sENQ).Answer(Join({{sACK}, c.reread})).Times(1),
        R::OnByte(sENQ).Answer({sNAK}),
    });
    DataArrayType buffer = Buffer({0x01, 0xFC});
    EXPECT_EQ(SendData(buffer, 1, 6), eOK);
    EXPECT_EQ(device.Log().Frames(), 1);
    EXPECT_EQ(Hex(Positions(buffer, 1, 6)), Hex(Join({Held(answer), Bytes(2, 0)})));
  }
}

TEST_F(Link, ReceivesLongAnswersWhole) {
  for (const std::size_t length : {200, 255}) {
    SCOPED_TRACE(length);
    Bytes answer{0xFC};
    // Every value, control bytes included, is data inside a frame.
    for (std::size_t i = 1; i < length; ++i) answer.push_back(static_cast<std::uint8_t>(i * 3 + 0x15));
    Device(Ready(answer));
    DataArrayType buffer = Buffer({0x01, 0xFC});
    EXPECT_EQ(SendData(buffer, 1, 6), eOK);
    EXPECT_EQ(Hex(Positions(buffer, 1, translate::kFramePositions)),
              Hex(Join({Held(answer), Bytes(translate::kFramePositions - 1 - length, 0)})));
  }
}

TEST_F(Link, CountsAStrangeReplyToENQLikeSilence) {
  isProtocol = true;
  kaldo_test::PtyDevice& device = Device({R::OnByte(sENQ).Answer({0x33})});
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 1, 6), eBad);
  EXPECT_EQ(Hex(device.Log().received), "05 05 05 05");
  EXPECT_EQ(Occurrences(Trace(), Lines({"Послали ENQ", "Приняли хз что 51"})), 4);
  EXPECT_EQ(TimeOuts(), 0);
}

// The device's ACK to the command is lost (or its answer's STX or length
// byte is damaged) while the answer is on its way, and the answer holds 0x15:
// that byte must not be taken for a NAK inviting the command again.
TEST_F(Link, NeverTakesTheRestOfAnAnswerForAReply) {
  const Bytes answer{0xFC, 0x15, 0x15};
  const Bytes whole = Frame(answer);
  const Bytes rest(whole.begin() + 1, whole.end());
  const Bytes after_length(whole.begin() + 2, whole.end());
  struct Case {
    const char* what;
    Bytes to_command;
  };
  const Case cases[] = {
      {"ACK lost", Frame(answer)},
      {"STX damaged", Join({{sACK, 0x07}, rest})},
      {"length damaged", Join({{sACK, sSTX, 0x01}, after_length})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    isProtocol = true;
    kaldo_test::PtyDevice& device = Device({
        R::OnByte(sENQ).Answer({sNAK}).Times(1),
        R::OnFrame().Answer(c.to_command).Times(1),
        R::OnByte(sENQ).Answer(Join({{sACK}, Frame(answer)})).Times(1),
        R::OnByte(sENQ).Answer({sNAK}),
        R::OnFrame().Answer(Join({{sACK}, Frame(answer)})),
    });
    DataArrayType buffer = Buffer({0x01, 0xFC});
    EXPECT_EQ(SendData(buffer, 1, 6), eOK);
    EXPECT_EQ(device.Log().Frames(), 1) << "the command was executed twice";
    EXPECT_EQ(Hex(Positions(buffer, 1, 4)), Hex(Held(answer)));
    EXPECT_EQ(TimeOuts(), 0) << "the discarding wrote time-outs";
    ::unlink(kTraceFileName);
  }
}

TEST_F(Link, VanishingDeviceFailsTheExchangeAndTheNextOneOpensAfresh) {
  const Bytes answer{0xFC, 0x00};
  struct Case {
    const char* when;
    std::vector<R> rules;
  };
  const Case cases[] = {
      {"at the first ENQ", {R::OnByte(sENQ).Vanish()}},
      {"at the command", {R::OnByte(sENQ).Answer({sNAK}), R::OnFrame().Vanish()}},
      {"after a good answer", {R::OnByte(sENQ).Answer({sNAK}), R::OnFrame().Answer(Join({{sACK}, Frame(answer)})),
                               R::OnByte(sACK).Vanish()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    isProtocol = true;
    Device(c.rules);
    DataArrayType buffer = Buffer({0x01, 0xFC});
    EXPECT_EQ(SendData(buffer, 1, 6), eBad);
    const std::vector<std::string> log = LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("ERROR COM device " + device_->path() + " lost", 0), 0u) << log.back();
    EXPECT_EQ(TimeOuts(), 0) << "waited on a device that is gone";
    const std::string trace = Trace();
    const std::string end = "\r\n" + Lines({"Конец выполнения команды", ""});
    ASSERT_GT(trace.size(), end.size());
    EXPECT_EQ(trace.substr(trace.size() - end.size()), end);
    ::unlink(kTraceFileName);

    Device(Ready(answer));
    EXPECT_EQ(SendData(buffer, 1, 6), eOK);
  }
}

// The cases that wait for time-outs, with short byte waits.
TEST_F(Link, GivesUpOnASilentDeviceAfterFourENQsAnd24Waits) {
  isProtocol = true;
  CurrentTimeOut = 0;
  kaldo_test::PtyDevice& device = Device({});
  DataArrayType buffer = Buffer({0x03, 0x11, 0x05, 0x07});
  EXPECT_EQ(SendData(buffer, 1, 6), eBad);
  EXPECT_EQ(Hex(device.Log().received), "05 05 05 05");
  EXPECT_EQ(TimeOuts(), 24);
  EXPECT_EQ(Hex(Positions(buffer, 1, 5)), "03 11 05 07 00");
}

TEST_F(Link, GivesUpAfterElevenUnacknowledgedCommands) {
  isProtocol = true;
  CurrentTimeOut = 0;
  kaldo_test::PtyDevice& device = Device({R::OnByte(sENQ).Answer({sNAK})});
  DataArrayType buffer = Buffer({0x01, 0xFC});
  EXPECT_EQ(SendData(buffer, 1, 6), eBad);
  EXPECT_EQ(device.Log().Frames(), 11);
  EXPECT_EQ(device.Log().Count(sENQ), 11);
  EXPECT_EQ(Occurrences(Trace(), Lines({"Посылаем команду", "Принимаем подтверждение  Таймаут 2", "Таймаут 2",
                                        "Таймаут 2", "таймаут при приеме подтверждения", "Послали ENQ"})),
            10);
  EXPECT_EQ(TimeOuts(), 33);
}

// Also when the device sends at the line's speed, and the port sleeps until
// the bytes the length byte promised could all be there.
TEST_F(Link, ChargesOneWaitAndOneFailurePerMissingAnswerByte) {
  struct Case {
    int missing;    // answer bytes that never come, and the check byte
    int enq_after;  // ENQs that follow: none once the failures pass 10
    unsigned baud;  // the device's pace; 0: at once
  };
  const Case cases[] = {{9, 4, 0}, {10, 0, 0}, {9, 4, 9600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    SCOPED_TRACE(c.baud);
    isProtocol = true;
    CurrentTimeOut = 1;
    const auto length = static_cast<std::uint8_t>(1 + c.missing);
    R answer = R::OnFrame().Answer({sACK, 0x02, length, 0xFC});
    if (c.baud != 0) answer.Paced(c.baud);
    kaldo_test::PtyDevice& device = Device({
        R::OnByte(sENQ).Answer({sNAK}).Times(1),
        answer,
        R::OnByte(sENQ).Answer({0x33}),
    });
    DataArrayType buffer = Buffer(Join({{0x0C, 0x11}, Bytes(11, 0xAA)}));
    EXPECT_EQ(SendData(buffer, 1, c.baud == 9600 ? 2 : 6), eBad);
    EXPECT_EQ(TimeOuts(), c.missing + 1);
    EXPECT_EQ(device.Log().Count(sENQ), 1 + c.enq_after);
    EXPECT_EQ(Hex(Positions(buffer, 1, 14)), Hex(Join({{length, 0xFC}, Bytes(12, 0)})));
    ::unlink(kTraceFileName);
  }
}

TEST_F(Link, ByteWaitEndsOnlyAfterMoreThanTheTimeOutInTicks) {
  CurrentTimeOut = 2;
  Device({R::OnByte(sENQ).Answer({sNAK}).After(std::chrono::milliseconds(30))});
  ASSERT_TRUE(OpenCOM(1, sd115200, 8, 1, 0));
  ProtocolTrace silent;
  std::uint8_t b = 0x77;
  const std::uint16_t start = platform::BiosTicks();
  EXPECT_FALSE(GetByte(b, silent));
  EXPECT_GT(static_cast<std::uint16_t>(platform::BiosTicks() - start), 2);
  EXPECT_EQ(b, 0);
  // A byte that comes during the wait ends it at once.
  PutCOM(sENQ);
  EXPECT_TRUE(GetByte(b, silent));
  EXPECT_EQ(b, sNAK);
  CloseCOM();
}

// The port's clock made virtual: a wait for input that finds none moves the
// clock on to its deadline at once, so that a test reads when a wait ends to
// the nanosecond.
struct VirtualClock {
  static inline platform::MonotonicTime now{};
  static platform::MonotonicTime Now() { return now; }
  static int Poll(pollfd* fds, nfds_t count, const timespec* timeout) {
    const timespec zero{0, 0};
    const int ready = HostPortSystem().poll(fds, count, &zero);
    if (ready != 0) return ready;
    now += std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
    return 0;
  }
};

// A byte wait ends at the later of its tick deadline and its start plus the
// longer of two byte times and 20 ms; it starts once the bytes sent before it
// have left the line.
TEST_F(Link, AByteWaitLastsAtLeastTwoByteTimesAnd20Milliseconds) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  struct Case {
    const char* what;
    std::uint8_t ticks;
    std::int16_t speed;
    int sent;                // bytes sent just before the wait
    nanoseconds before_tick;  // the wait starts this long before a tick begins
    int ends_at_tick;        // ticks after that one; -1: `lasts` after the start
    nanoseconds lasts;
  };
  const Case cases[] = {
      {"0 ticks just before a tick", 0, sd2400, 0, milliseconds(1), -1, milliseconds(20)},
      {"0 ticks at a slow speed", 0, sd300, 0, milliseconds(1), -1, nanoseconds(2 * 33333334)},
      {"0 ticks at the start of a tick", 0, sd2400, 0, nanoseconds(0), 1, {}},
      {"3 ticks", 3, sd2400, 0, milliseconds(1), 3, {}},
      {"0 ticks after a frame", 0, sd2400, 10, milliseconds(1), -1, milliseconds(20)},
      {"1 tick after a frame", 1, sd2400, 10, nanoseconds(0), 2, {}},
  };
  Device({});
  PortSystem calls = HostPortSystem();
  calls.now = VirtualClock::Now;
  calls.poll = VirtualClock::Poll;
  const kaldo_test::ScopedPortCalls scoped(calls);
  constexpr std::uint64_t kTick = 1000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentTimeOut = c.ticks;
    ASSERT_TRUE(OpenCOM(1, c.speed, 8, 1, 0));
    const platform::MonotonicTime start = platform::TickStart(kTick) - c.before_tick;
    VirtualClock::now = start - COMCharTime() * c.sent;
    for (int i = 0; i < c.sent; ++i) PutCOM(0x55);
    ProtocolTrace silent;
    std::uint8_t b = 0x77;
    EXPECT_FALSE(GetByte(b, silent));
    CloseCOM();
    const platform::MonotonicTime end =
        c.ends_at_tick < 0 ? start + c.lasts : platform::TickStart(kTick + static_cast<std::uint64_t>(c.ends_at_tick));
    EXPECT_EQ((VirtualClock::now - start).count(), (end - start).count()) << "nanoseconds after the start";
  }
}

}  // namespace
}  // namespace kaldo::link
