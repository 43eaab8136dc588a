#include "link/protocol.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "platform/ticks.h"

namespace kaldo::link {

bool isProtocol = false;
std::uint8_t CurrentTimeOut = 3;

namespace {

std::optional<std::uint8_t> last_foreign;

// Speed code -> serial speed index; 14400 baud is not selectable.
constexpr std::array<SpeedIndex, 7> kSpeedIndex{sd2400, sd4800, sd9600, sd19200, sd38400, sd57600, sd115200};

// Byte waits allowed for each reply.
constexpr int kEnqReplyWaits = 6;
constexpr int kCommandAckWaits = 3;
constexpr int kAnswerStartWaits = 101;

constexpr std::chrono::milliseconds kShortestByteWait{20};

// STX, length, 255 answer bytes and the check byte, at 10 bits a byte on 8N1.
constexpr std::uint32_t kLongestFrameBits = (1 + 1 + 255 + 1) * 10;

class Exchange {
 public:
  Exchange(translate::DataArrayType& buffer, ProtocolTrace& trace, std::uint32_t baud)
      : buffer_(buffer), trace_(trace), baud_(baud) {
    // Every send carries the frame as passed in, whatever is received into
    // the buffer meanwhile.
    const int n = buffer.Get(1);
    command_.reserve(static_cast<std::size_t>(n) + 1);
    for (int position = 1; position <= n + 1; ++position) command_.push_back(buffer.Get(position));
    code_ = buffer.Get(2);
  }

  std::optional<std::uint8_t> foreign() const { return foreign_; }

  TError Run() {
    while (i_ <= Ni && j_ <= Nj && k_ <= Nk && !COMLost()) {
      if (discard_) DiscardUntilQuiet();
      if (COMLost()) break;
      trace_.Line("Послали ENQ");
      PutCOM(sENQ);
      std::uint8_t reply = 0;
      if (!Await(kEnqReplyWaits, reply)) {
        ++i_;
      } else if (reply == sACK) {
        trace_.Line("Приняли ACK ", reply);
        if (isFirst_) isPrevAnswer_ = true;
        ReceiveAnswer();
      } else if (reply == sNAK) {
        trace_.Line("Приняли NAK ", reply);
        if (isOK_) {
          // A failed reread since then must not stand for the good answer.
          buffer_ = answer_;
          outcome_ = isPrevAnswer_ ? erPrevAnswer : erOK;
          break;
        }
        if (SendCommand()) ReceiveAnswer();
      } else {
        trace_.Line("Приняли хз что ", reply);
        ++i_;
        discard_ = true;
      }
    }
    // A device lost mid-exchange fails it, even after a good answer.
    return COMLost() ? erNoDevice : outcome_;
  }

 private:
  // Up to `waits` byte waits for one byte.
  bool Await(int waits, std::uint8_t& b) {
    for (int w = 0; w < waits; ++w) {
      if (GetByte(b, trace_)) return true;
      if (COMLost()) return false;
    }
    return false;
  }

  // True once the device has acknowledged the frame.
  bool SendCommand() {
    isFirst_ = false;
    trace_.Line("Посылаем команду");
    std::uint8_t check = 0;
    PutCOM(sSTX);
    for (const std::uint8_t b : command_) {
      PutCOM(b);
      check ^= b;
    }
    PutCOM(check);
    trace_.Text("Принимаем подтверждение  ");
    std::uint8_t reply = 0;
    if (!Await(kCommandAckWaits, reply)) {
      if (COMLost()) return false;
      trace_.Line("таймаут при приеме подтверждения");
      ++j_;
      return false;
    }
    if (reply != sACK) {
      trace_.Line("Приняли ", reply);
      ++j_;
      // The ACK may be lost with the answer already on its way.
      discard_ = true;
      return false;
    }
    trace_.Line("Приняли ACK ", reply);
    return true;
  }

  void ReceiveAnswer() {
    trace_.Line("Принимаем ответ");
    std::uint8_t b = 0;
    const bool got = Await(kAnswerStartWaits, b);
    if (!got || b != sSTX) {
      // Whatever follows a damaged start is the rest of that answer.
      if (got) discard_ = true;
      ++k_;
      return;
    }
    trace_.Line("Приняли STX ", b);
    if (!Await(1, b)) {
      ++k_;
      return;
    }
    trace_.Line("Приняли длину ", b);
    const int length = b;
    buffer_.Set(1, b);
    buffer_.ClearFrom(length + 2);
    std::uint8_t check = b;
    for (int position = 2; position <= length + 1; ++position) {
      if (Await(1, b)) {
        buffer_.Set(position, b);
        check ^= b;
        trace_.Line("Получен байт: ", b);
      } else {
        if (COMLost()) return;
        buffer_.Set(position, 0);
        ++k_;
      }
    }
    if (!Await(1, b)) {
      ++k_;
      return;
    }
    trace_.Line("Получен байт CRC: ", b);
    if (b == check) {
      PutCOM(sACK);
      isOK_ = true;
      answer_ = buffer_;
      trace_.Line("CRC совпало");
      // Another code after the frame: the frame was lost and the device
      // offers an answer it held from an earlier command. One of the same
      // code cannot be told apart.
      if (!isFirst_ && buffer_.Get(2) != code_) {
        isPrevAnswer_ = true;
        if (!foreign_) foreign_ = buffer_.Get(2);
      }
    } else {
      PutCOM(sNAK);
      ++k_;
      trace_.Line("Ошибка: не совпадает CRC");
      // A damaged length byte leaves the rest of the frame still coming.
      discard_ = true;
    }
  }

  // After a byte out of turn, the rest of what the device was sending must
  // not be read as replies to the next ENQ: drop bytes until the line has
  // been quiet for one byte wait (at least one tick), or for as long as the
  // longest frame takes at this speed when the device never stops.
  void DiscardUntilQuiet() {
    discard_ = false;
    const auto quiet = platform::kTickDuration * std::max<int>(CurrentTimeOut, 1);
    const auto now = COMNow();
    const auto give_up = now + quiet + std::chrono::microseconds(kLongestFrameBits * 1000000ULL / baud_);
    auto last = now;
    for (;;) {
      std::uint8_t b;
      bool got = false;
      // A network peer can send faster than any line, and for ever.
      while (GetCOM(b)) {
        got = true;
        if (COMNow() >= give_up) break;
      }
      const auto t = COMNow();
      if (got) last = t;
      if (COMLost() || t - last >= quiet || t >= give_up) return;
      WaitCOM(std::min(last + quiet, give_up));
    }
  }

  translate::DataArrayType& buffer_;
  ProtocolTrace& trace_;
  std::uint32_t baud_;
  std::vector<std::uint8_t> command_;
  std::uint8_t code_ = 0;
  translate::DataArrayType answer_;  // the last answer that arrived intact
  int i_ = 0;
  int j_ = 0;
  int k_ = 0;
  bool isFirst_ = true;
  bool isPrevAnswer_ = false;
  bool isOK_ = false;
  bool discard_ = false;
  TError outcome_ = erNoDevice;
  std::optional<std::uint8_t> foreign_;
};

void TraceHeader(ProtocolTrace& trace, const translate::DataArrayType& frame) {
  if (!trace.Active()) return;
  trace.Line("Команда (десятичное значение): ", frame.Get(2));
  trace.Line("Текущий таймаут: ", CurrentTimeOut);
  std::string data = "Передаваемые данные: ";
  for (int position = 3; position <= frame.Get(1) + 1; ++position) {
    if (position > 3) data += ", ";
    data += std::to_string(frame.Get(position));
  }
  trace.Line(data);
}

void TraceEnd(ProtocolTrace& trace) {
  // Only a lost device leaves the acknowledgement line without its reply.
  trace.EndOpenLine();
  trace.Line("Конец выполнения команды");
  trace.Line("");
  trace.Close();
}

}  // namespace

bool GetByte(std::uint8_t& B, ProtocolTrace& ProtF) {
  // A byte already received needs no deadline: most of a frame comes so.
  if (GetCOM(B)) return true;
  // The device can reply only once what was sent before has left the line:
  // a wait counts from then.
  const platform::MonotonicTime start = std::max(COMNow(), COMSentBy());
  // The first instant at which more than CurrentTimeOut ticks have passed,
  // but never before the next byte of a frame could be there (a wait of 0
  // ticks that starts just before a tick would end at once), nor within the
  // bursts in which a USB adapter delivers bytes.
  const auto deadline = std::max(platform::TickStart(platform::TickAt(start) + CurrentTimeOut + 1),
                                 start + std::max<std::chrono::nanoseconds>(2 * COMCharTime(), kShortestByteWait));
  while (!COMLost()) {
    if (COMNow() >= deadline) {
      ProtF.Line("Таймаут 2");
      break;
    }
    WaitCOM(deadline);
    if (GetCOM(B)) return true;
  }
  B = 0;
  return false;
}

std::optional<std::uint8_t> ForeignAnswerCode() { return last_foreign; }

std::int8_t SendData(translate::DataArrayType& DataArray, std::uint8_t ComN, std::uint8_t BaudRate) {
  last_foreign.reset();
  ProtocolTrace trace = isProtocol ? ProtocolTrace::Open() : ProtocolTrace();
  TraceHeader(trace, DataArray);
  if (BaudRate >= kSpeedIndex.size()) {
    trace.Close();
    return eBaudRate;
  }
  const SpeedIndex speed = kSpeedIndex[BaudRate];
  trace.Line("Скорость передачи : ", BaudRate);
  trace.Line("Номер порта : ", ComN);
  if (!OpenCOM(ComN, speed, 8, 1, 0)) {
    trace.Line("Ошибка : Невозможно открыть порт");
    TraceEnd(trace);
    return eComBusy;
  }
  Exchange exchange(DataArray, trace, kUartClockRate / SpeedDiv[static_cast<std::size_t>(speed)]);
  const TError outcome = exchange.Run();
  last_foreign = exchange.foreign();
  CloseCOM();
  TraceEnd(trace);
  return outcome == erOK ? eOK : eBad;
}

}  // namespace kaldo::link
