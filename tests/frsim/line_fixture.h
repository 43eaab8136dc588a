// A simulator line served on a thread of the test, with an executor of the
// test's own that records every command it is handed and answers with a
// sequence number, so that a resent answer and a new one differ.
#pragma once

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "line/device.h"
#include "line/faults.h"
#include "line/journal.h"
#include "line/line.h"
#include "line/line_speed.h"
#include "support/serial_host.h"

namespace frsim {

using serial_host::Bytes;
using serial_host::Framed;
using serial_host::Hex;

class SimulatedLine {
 public:
  // Serves a pseudo-terminal of its own, or `device_path` when given.
  explicit SimulatedLine(DeviceOptions options = {}, FaultPlan plan = {}, const std::string& device_path = "")
      : faults_(plan) {
    std::string error;
    EXPECT_TRUE(journal_.Open(journal_path(), error)) << error;
    const unsigned baud = *BaudOfSpeedCode(options.speed_code);
    line_ =
        device_path.empty() ? Line::CreatePty(link_path(), baud, error) : Line::OpenDevice(device_path, baud, error);
    EXPECT_NE(line_, nullptr) << error;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (!line_) return;
    device_ = std::make_unique<Device>(
        *line_, [this](std::span<const std::uint8_t> command) { return Execute(command); }, options, faults_, journal_,
        MaskedParams, &pauses);
    thread_ = std::thread([this] { end_ = device_->Run(stop_fd_); });
  }

  ~SimulatedLine() {
    Stop();
    close(stop_fd_);
  }

  // Ends the device's loop and waits for it; how it ended.
  Device::End Stop() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      EXPECT_EQ(write(stop_fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      thread_.join();
    }
    return end_;
  }

  // Waits for the loop to end by itself (a vanished line).
  Device::End Join() {
    if (thread_.joinable()) thread_.join();
    return end_;
  }

  std::string link_path() const { return dir_.File("line"); }
  // What the control socket does before it answers.
  void NoteHangUps() { line_->NoteHangUps(); }
  std::string journal_path() const { return dir_.File("journal"); }

  void SetAnswer(std::uint8_t code, Bytes answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[code] = std::move(answer);
  }

  std::vector<Bytes> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  Pauses pauses;  // the test bench's, as the control socket drives them

 private:
  Bytes Execute(std::span<const std::uint8_t> command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(command.begin(), command.end());
    const auto programmed = answers_.find(command[0]);
    if (programmed != answers_.end()) return programmed->second;
    return {command[0], 0x00, static_cast<std::uint8_t>(commands_.size())};
  }

  serial_host::ScratchDir dir_;
  FaultInjector faults_;
  Journal journal_;
  std::unique_ptr<Line> line_;
  std::unique_ptr<Device> device_;
  int stop_fd_ = -1;
  std::thread thread_;
  Device::End end_ = Device::End::kStopped;
  std::mutex mutex_;
  std::map<std::uint8_t, Bytes> answers_;
  std::vector<Bytes> commands_;
};

namespace line_test {
using namespace std::chrono_literals;

constexpr std::uint8_t ENQ = 0x05, ACK = 0x06, NAK = 0x15;

// Long enough for the device to have answered, had it heard anything.
constexpr auto kNoAnswer = 400ms;

class LineTest : public ::testing::Test {
 protected:
  void Start(DeviceOptions options = {}, FaultPlan plan = {}) {
    line_ = std::make_unique<SimulatedLine>(options, plan);
  }
  void Open(unsigned baud = 2400) {
    if (!line_) Start();
    ASSERT_TRUE(host.Open(line().link_path(), baud));
  }
  SimulatedLine& line() { return *line_; }

  // Sends `bytes` and expects exactly `reply`.
  void Exchange(const Bytes& bytes, const Bytes& reply) {
    host.Send(bytes);
    const Bytes got = host.Receive(reply.size());
    EXPECT_EQ(Hex(got), Hex(reply)) << "after " << Hex(bytes);
  }

  // Sends `bytes` and expects nothing back.
  void Unanswered(const Bytes& bytes) {
    host.Send(bytes);
    EXPECT_EQ(Hex(host.ReceiveUntilQuiet(kNoAnswer)), "") << "after " << Hex(bytes);
  }

  std::unique_ptr<SimulatedLine> line_;
  serial_host::Host host;
};

}  // namespace line_test

using line_test::LineTest;

}  // namespace frsim
