// The device side of the link fed with any bytes a host could send, at
// changing rates and with faults: it never crashes, never runs more commands
// than frames arrived, and without faults every answer it sends is a sound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "line/device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class MemoryLine final : public frsim::LinePort {
 public:
  struct Chunk {
    Bytes bytes;
    unsigned baud;
  };
  std::deque<Chunk> input;
  std::vector<Bytes> writes;

  Wait Read(Bytes& bytes, int, std::optional<std::chrono::steady_clock::time_point> deadline) override {
    if (input.empty()) return deadline ? Wait::kTimeout : Wait::kStop;
    bytes = std::move(input.front().bytes);
    baud_ = input.front().baud;
    input.pop_front();
    return Wait::kReady;
  }
  std::optional<unsigned> baud_at_read() const override { return baud_; }
  Wait Write(std::span<const std::uint8_t> bytes, bool, int) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    return Wait::kReady;
  }
  Wait Pause(std::chrono::nanoseconds, int) override { return Wait::kReady; }
  bool SwitchBaud(unsigned) override { return true; }
  const std::string& slave_path() const override { return name_; }

 private:
  unsigned baud_ = 0;
  std::string name_ = "memory";
};

// ACK or NAK alone, junk alone, or an optional ACK and a frame whose check byte is right.
bool SoundWrite(const Bytes& write) {
  if (write.size() == 1) return write[0] == frsim::kACK || write[0] == frsim::kNAK;
  const std::size_t start = write[0] == frsim::kACK ? 1 : 0;
  if (write.size() < start + 3 || write[start] != frsim::kSTX) return false;
  const std::size_t length = write[start + 1];
  if (write.size() != start + length + 3) return false;
  std::uint8_t check = 0;
  for (std::size_t i = start + 1; i + 1 < write.size(); ++i) check ^= write[i];
  return check == write.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  frsim::FaultPlan plan;
  plan.seed = data[0];
  plan.delay_ms = 0;
  const bool faults = (data[1] & 0x80) != 0;
  if (faults) {
    for (frsim::FaultRule& rule : plan.rules) rule.rate = 0.2;
  }
  MemoryLine line;
  std::size_t frames = 0;
  // Chunks of up to 64 bytes, mostly at the device's rate.
  for (std::size_t i = 2; i < size;) {
    const std::size_t length = std::min<std::size_t>(1 + data[i] % 64, size - i - 1);
    const unsigned baud = data[i] % 7 == 0 ? 9600 : 2400;
    i += 1;
    Bytes chunk(data + i, data + i + length);
    if (baud == 2400) {
      for (const std::uint8_t byte : chunk) frames += byte == frsim::kSTX;
    }
    line.input.push_back({std::move(chunk), baud});
    i += length;
  }
  std::size_t executed = 0;
  frsim::Executor execute = [&](std::span<const std::uint8_t> command) {
    ++executed;
    // Answers of every length, some longer than a frame can carry.
    Bytes answer(2 + (command.size() * 37) % 300, 0x5A);
    answer[0] = command[0];
    answer[1] = 0;
    return answer;
  };
  frsim::FaultInjector injector(plan);
  frsim::Journal journal;
  frsim::Device device(line, execute, {}, injector, journal);
  device.Run(-1);
  if (executed > frames) std::abort();
  if (!faults) {
    for (const Bytes& write : line.writes) {
      if (!SoundWrite(write)) std::abort();
    }
  }
  return 0;
}
