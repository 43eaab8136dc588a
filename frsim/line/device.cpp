#include "line/device.h"

#include <algorithm>
#include <utility>

#include "line/line_speed.h"

namespace frsim {
namespace {

// How long the device waits for the next byte of a command frame before it
// drops the frame: a host sends a frame in one go, and a host that lost a
// byte polls again with ENQ.
constexpr auto kFrameByteTimeout = std::chrono::milliseconds(200);

constexpr std::uint8_t kExchangeParametersCode = 0x14;

// STX, length, the answer, and the XOR of the length and the answer.
std::vector<std::uint8_t> AnswerFrame(const std::vector<std::uint8_t>& answer) {
  const std::size_t length = std::min<std::size_t>(answer.size(), 255);
  std::vector<std::uint8_t> frame{kSTX, static_cast<std::uint8_t>(length)};
  std::uint8_t check = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) {
    frame.push_back(answer[i]);
    check ^= answer[i];
  }
  frame.push_back(check);
  return frame;
}

// Junk for an ENQ: any byte the host could take for a protocol byte is skipped.
std::uint8_t JunkByte(std::uint64_t draw) {
  std::uint8_t byte = static_cast<std::uint8_t>(draw);
  while (byte == kENQ || byte == kSTX || byte == kACK || byte == kNAK) ++byte;
  return byte;
}

}  // namespace

std::string MaskedParams(std::span<const std::uint8_t> command) {
  return std::string(command.empty() ? 0 : 2 * (command.size() - 1), '*');
}

Device::Device(LinePort& line, Executor execute, DeviceOptions options, FaultInjector& faults, Journal& journal,
               ParamsText params_text, Pauses* pauses)
    : line_(line),
      execute_(std::move(execute)),
      options_(options),
      faults_(faults),
      journal_(journal),
      params_text_(std::move(params_text)),
      pauses_(pauses) {}

std::optional<Device::End> Device::HoldAt(Pauses::Point point, std::uint64_t command,
                                          std::optional<Pauses::Release>& how) {
  how.reset();
  if (pauses_ == nullptr || !pauses_->Reached(point, command)) return std::nullopt;
  for (;;) {
    const LinePort::Wait wait = line_.Hold(stop_fd_, pauses_->wake_fd());
    if (const std::optional<End> end = EndOf(wait)) {
      pauses_->Done();
      return end;
    }
    if (const std::optional<Pauses::Release> released = pauses_->Released()) {
      how = *released;
      break;
    }
  }
  if (how != Pauses::Release::kPowerCut) return std::nullopt;  // the caller says when it is done
  power_cut_ = point == Pauses::Point::kBefore
                   ? "before command " + std::to_string(command) + " ran (control socket)"
                   : "after command " + std::to_string(command) + ", before its answer (control socket)";
  pauses_->Done();
  return End::kPowerCut;
}

std::optional<Device::End> Device::EndOf(LinePort::Wait wait) {
  if (wait == LinePort::Wait::kStop) return End::kStopped;
  if (wait == LinePort::Wait::kFailed) {
    error_ = "the line " + line_.slave_path() + " failed";
    return End::kLineFailed;
  }
  return std::nullopt;
}

Device::Next Device::NextByte(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::vector<std::uint8_t> chunk;
  while (received_.empty()) {
    const LinePort::Wait wait = line_.Read(chunk, stop_fd_, deadline);
    if (wait != LinePort::Wait::kReady) return {wait, 0};
    // At another rate a real device hears only noise: the bytes are not heard at all.
    if (line_.baud_at_read() == BaudOfSpeedCode(options_.speed_code))
      received_.insert(received_.end(), chunk.begin(), chunk.end());
  }
  const std::uint8_t byte = received_.front();
  received_.pop_front();
  return {LinePort::Wait::kReady, byte};
}

Device::End Device::Run(int stop_fd) {
  stop_fd_ = stop_fd;
  for (;;) {
    const Next next = NextByte(std::nullopt);
    if (const std::optional<End> end = EndOf(next.wait)) return *end;
    std::optional<End> end;
    switch (next.byte) {
      case kENQ:
        end = OnEnq();
        break;
      case kSTX:
        end = OnFrame();
        break;
      case kACK:
        held_.reset();
        break;
      default:
        // A NAK keeps the answer for the next ENQ; anything else means nothing here.
        break;
    }
    if (end) return *end;
  }
}

std::optional<Device::End> Device::OnEnq() {
  // Every kind draws at each of its opportunities, struck or not, to stay in step with the traffic.
  const bool silent = faults_.Strikes(FaultKind::kSilent);
  const bool junk = faults_.Strikes(FaultKind::kJunkEnq);
  const bool stale = !held_ && last_answer_ && faults_.Strikes(FaultKind::kStaleAnswer);
  if (silent) return std::nullopt;
  if (junk) return Send({JunkByte(faults_.Draw(FaultKind::kJunkEnq))}, nullptr);
  if (stale) held_ = last_answer_;
  if (held_) return Send({kACK}, &*held_);
  if (const std::optional<End> end = Send({kNAK}, nullptr)) return end;
  // The exchange that carried an accepted 0x14 ends with this NAK: only now may the line move.
  if (pending_speed_code_) {
    options_.speed_code = *std::exchange(pending_speed_code_, std::nullopt);
    const unsigned baud = *BaudOfSpeedCode(options_.speed_code);
    if (!line_.SwitchBaud(baud)) {
      // Deaf at a rate the line does not run at, the device would be lost for good.
      error_ = "cannot move the line " + line_.slave_path() + " to " + std::to_string(baud) + " baud";
      return End::kLineFailed;
    }
  }
  return std::nullopt;
}

std::optional<Device::End> Device::OnFrame() {
  const auto deadline = [] { return std::chrono::steady_clock::now() + kFrameByteTimeout; };
  Next next = NextByte(deadline());
  if (next.wait == LinePort::Wait::kTimeout) return std::nullopt;
  if (const std::optional<End> end = EndOf(next.wait)) return end;
  const std::uint8_t length = next.byte;
  std::uint8_t check = length;
  std::vector<std::uint8_t> command;
  for (std::size_t i = 0; i <= length; ++i) {  // the data bytes, then the check byte
    next = NextByte(deadline());
    if (next.wait == LinePort::Wait::kTimeout) return std::nullopt;  // a broken frame is dropped unanswered
    if (const std::optional<End> end = EndOf(next.wait)) return end;
    if (i < length) {
      command.push_back(next.byte);
      check ^= next.byte;
    }
  }
  if (length == 0 || next.byte != check) return Send({kNAK}, nullptr);
  std::optional<Pauses::Release> before;
  if (const std::optional<End> end = HoldAt(Pauses::Point::kBefore, executed_ + 1, before)) return end;
  // A dropped frame is one the line lost: the host hears nothing.
  const std::optional<End> end = before == Pauses::Release::kDrop ? std::nullopt : Execute(command);
  if (before) pauses_->Done();
  return end;
}

std::optional<Device::End> Device::Execute(const std::vector<std::uint8_t>& command) {
  if (faults_.Strikes(FaultKind::kSilent)) return std::nullopt;
  if (const std::optional<End> end = Send({kACK}, nullptr)) return end;

  std::vector<std::uint8_t> answer = execute_(command);
  const std::uint8_t error_code = answer.size() > 1 ? answer[1] : 0;
  ++executed_;
  if (!journal_.Append(executed_, command[0], error_code, params_text_(command), error_)) return End::kJournalFailed;
  // The state is kept, the answer never leaves: what a till meets when the power fails at the worst moment.
  if (faults_.Strikes(FaultKind::kPowerCut)) {
    power_cut_ = "after command " + std::to_string(executed_) + ", before its answer (fault power-cut)";
    return End::kPowerCut;
  }
  const bool switches = command[0] == kExchangeParametersCode && command.size() >= 8 && command[5] == options_.port &&
                        BaudOfSpeedCode(command[6]) && answer.size() > 1 && answer[0] == command[0] && error_code == 0;
  // Any other command ends the exchange that carried an earlier 0x14 without its closing NAK: the line stays.
  pending_speed_code_ = switches ? std::optional<unsigned>(command[6]) : std::nullopt;
  held_ = answer;
  last_answer_ = std::move(answer);

  std::optional<Pauses::Release> after;
  if (const std::optional<End> end = HoldAt(Pauses::Point::kAfter, executed_, after)) return end;
  std::optional<End> end;
  // A dropped answer stays held for the host's next ENQ, as one lost on the line.
  if (after != Pauses::Release::kDrop) {
    if (faults_.Strikes(FaultKind::kDelay))
      end = EndOf(line_.Pause(std::chrono::milliseconds(faults_.delay_ms()), stop_fd_));
    if (!end) end = Send({}, &*held_);
  }
  if (after) pauses_->Done();
  return end;
}

std::optional<Device::End> Device::Send(std::vector<std::uint8_t> prefix, const std::vector<std::uint8_t>* answer) {
  std::vector<std::uint8_t> bytes = std::move(prefix);
  std::size_t keep = SIZE_MAX;
  if (answer != nullptr) {
    std::vector<std::uint8_t> frame = AnswerFrame(*answer);
    const bool drop = faults_.Strikes(FaultKind::kDropByte);
    const bool corrupt = faults_.Strikes(FaultKind::kCorruptCheck);
    const bool vanish = faults_.Strikes(FaultKind::kVanish);
    if (corrupt) frame.back() ^= static_cast<std::uint8_t>(1 + faults_.Draw(FaultKind::kCorruptCheck) % 255);
    if (drop)
      frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(faults_.Draw(FaultKind::kDropByte) % frame.size()));
    if (vanish) keep = bytes.size() + frame.size() / 2;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  const bool vanishes = keep < bytes.size();
  if (vanishes) bytes.resize(keep);
  if (const std::optional<End> end = EndOf(line_.Write(bytes, options_.real_time, stop_fd_))) return end;
  if (vanishes) return End::kVanished;
  return std::nullopt;
}

}  // namespace frsim
