// A scripted device on a pseudo-terminal, for tests of anything that talks to
// a serial port. The code under test opens path() as its serial device; a
// thread on the master side hears what it sends and answers from a table of
// rules.
//
// What the device hears comes in events: a frame (a received STX, then the
// length byte, that many bytes and the check byte) or a single byte outside
// a frame. For each event the first rule, in table order, whose trigger
// matches and whose uses are not spent fires: it answers bytes (an empty
// answer drops the event), or computes its answer from the event, or makes
// the device vanish (the pseudo-terminal closes, as when a USB adapter is
// pulled). An event no rule matches is dropped. A damaged answer is an
// answer too: WithBadCheck(Frame(...)), or a frame cut short.
//
//   kaldo_test::PtyDevice device({
//       kaldo_test::PtyRule::OnByte(0x05).Answer({0x15}).Times(1),   // first ENQ: NAK
//       kaldo_test::PtyRule::OnFrame().Answer(Join({{0x06}, Frame({0xFC, 0x00})})),  // ACK, answer
//       kaldo_test::PtyRule::OnByte(0x05).Answer({0x15}),           // later ENQs: NAK
//   });
//
// Every received byte and event is recorded; WaitUntil() waits, with a
// bound, for the record to satisfy a condition, so tests never sleep. The
// device keeps its own slave side open (in raw mode) between the opens of
// the code under test, so the line never hangs up by itself.
#pragma once

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaldo_test {

using Bytes = std::vector<std::uint8_t>;

// STX, the length byte, the payload and the XOR check of length and payload.
Bytes Frame(const Bytes& payload);
// The same frame with its check byte wrong.
Bytes WithBadCheck(Bytes frame);
Bytes Join(std::initializer_list<Bytes> parts);
// "02 01 FC FD" for failure messages.
std::string Hex(const Bytes& bytes);

struct PtyEvent {
  enum class Kind { kByte, kFrame, kBrokenFrame };
  Kind kind = Kind::kByte;
  Bytes bytes;          // as received: the byte, or the frame from STX on
  bool check_ok = false;  // frames: the check byte matched

  std::uint8_t command() const { return bytes.size() > 2 ? bytes[2] : 0; }
};

class PtyRule {
 public:
  static constexpr int kForever = -1;

  static PtyRule OnByte(std::uint8_t byte);
  // A byte outside a frame, whatever its value.
  static PtyRule OnAnyByte();
  // A complete frame, whatever its check byte.
  static PtyRule OnFrame();
  // A frame whose bytes stopped coming before its check byte.
  static PtyRule OnBrokenFrame();

  PtyRule& Answer(Bytes bytes);
  PtyRule& Drop() { return Answer({}); }
  PtyRule& Compute(std::function<Bytes(const PtyEvent&)> answer);
  PtyRule& Vanish();
  PtyRule& Times(int uses);
  // Waits this long before answering (the device's own working time).
  PtyRule& After(std::chrono::milliseconds delay);
  // Sends the answer as a UART at `baud` delivers it, 8N1: byte i arrives
  // (i + 1) byte times after the answer starts.
  PtyRule& Paced(unsigned baud);

  bool Matches(const PtyEvent& event) const;

 private:
  friend class PtyDevice;
  enum class Trigger { kByte, kAnyByte, kFrame, kBrokenFrame };
  explicit PtyRule(Trigger trigger, std::uint8_t byte = 0) : trigger_(trigger), byte_(byte) {}

  Trigger trigger_;
  std::uint8_t byte_;
  Bytes answer_;
  std::function<Bytes(const PtyEvent&)> compute_;
  bool vanish_ = false;
  int uses_ = kForever;
  std::chrono::milliseconds delay_{0};
  unsigned baud_ = 0;  // 0: at once
};

struct PtyLog {
  Bytes received;                // every byte, in arrival order
  std::vector<PtyEvent> events;  // the same bytes cut into events
  bool vanished = false;

  int Count(std::uint8_t byte) const;  // single-byte events of that value
  int Frames() const;                    // complete frames
};

class PtyDevice {
 public:
  // A frame whose next byte takes longer than `frame_byte_timeout` is a
  // broken frame.
  explicit PtyDevice(std::vector<PtyRule> rules = {},
                     std::chrono::milliseconds frame_byte_timeout = std::chrono::seconds(1));
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // The slave side, for the code under test.
  const std::string& path() const { return path_; }

  PtyLog Log() const;
  // True once `done` holds for the record; false when `timeout` passed first.
  bool WaitUntil(const std::function<bool(const PtyLog&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Sends bytes unasked.
  void Write(const Bytes& bytes);
  // The same, paced as a UART at `baud` delivers them.
  void WritePaced(const Bytes& bytes, unsigned baud);
  // The line settings the code under test left on the slave side.
  termios LineSettings() const;
  // The master side, for settings that termios cannot show.
  int master_fd() const { return master_; }

 private:
  void Run();
  bool ReadByte(std::uint8_t& b, std::chrono::milliseconds timeout);
  void Handle(PtyEvent event);
  void Close();

  std::vector<PtyRule> rules_;
  std::chrono::milliseconds frame_byte_timeout_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  PtyLog log_;
  Bytes unread_;  // read from the line, not yet taken
  std::thread thread_;
};

}  // namespace kaldo_test
