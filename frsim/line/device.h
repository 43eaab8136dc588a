// The device side of the link protocol: answers ENQ with NAK (nothing held)
// or ACK and the held answer, ACKs an intact command frame, has it executed
// once and sends the answer at once, keeps that answer until the host ACKs it,
// NAKs a damaged frame or one of length 0 without executing it, and stays
// silent while the line runs at another speed than its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "line/faults.h"
#include "line/journal.h"
#include "line/line.h"
#include "line/pauses.h"

namespace frsim {

inline constexpr std::uint8_t kENQ = 0x05;
inline constexpr std::uint8_t kSTX = 0x02;
inline constexpr std::uint8_t kACK = 0x06;
inline constexpr std::uint8_t kNAK = 0x15;

// Executes one command: the frame without its length byte in (code, then
// parameters), the answer without its length byte out (code, error code, fields).
using Executor = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> command)>;
// The parameters of a command (the frame without its length byte) as the
// journal shows them: hex, secrets masked.
using ParamsText = std::function<std::string(std::span<const std::uint8_t> command)>;
// Every parameter byte masked: what the line shows when it is told nothing of the layouts.
std::string MaskedParams(std::span<const std::uint8_t> command);

struct DeviceOptions {
  unsigned speed_code = 0;  // 0..6
  std::uint8_t port = 0;    // the device port this line is; command 0x14 for it moves the line
  bool real_time = false;   // send at the line's rate
};

class Device {
 public:
  // `pauses`, when given, are the test bench's (pauses.h).
  Device(LinePort& line, Executor execute, DeviceOptions options, FaultInjector& faults, Journal& journal,
         ParamsText params_text = MaskedParams, Pauses* pauses = nullptr);

  enum class End {
    kStopped,        // the stop descriptor became readable
    kVanished,       // the vanish fault struck
    kLineFailed,     // the line went away or failed
    kJournalFailed,  // a command ran but could not be journaled
    kPowerCut,       // the power-cut fault struck, or the test bench cut the power while the line held
  };

  // Serves the line until one of the ends above; error() says why for the failures.
  End Run(int stop_fd);

  unsigned speed_code() const { return options_.speed_code; }
  // Commands executed in this run: the journal's last sequence number.
  std::uint64_t executed() const { return executed_; }
  const std::string& error() const { return error_; }
  // How the power went, for its message: "after command 5, before its answer (fault power-cut)".
  const std::string& power_cut() const { return power_cut_; }

 private:
  struct Next {
    LinePort::Wait wait;
    std::uint8_t byte;
  };
  Next NextByte(std::optional<std::chrono::steady_clock::time_point> deadline);
  std::optional<End> OnEnq();
  std::optional<End> OnFrame();
  std::optional<End> Send(std::vector<std::uint8_t> prefix, const std::vector<std::uint8_t>* answer);
  std::optional<End> EndOf(LinePort::Wait wait);
  // Holds the line while the test bench pauses it at this point; how it goes
  // on (nothing: no pause there). The caller tells the pauses once it has.
  std::optional<End> HoldAt(Pauses::Point point, std::uint64_t command, std::optional<Pauses::Release>& how);
  // Acknowledges, executes, journals and answers an intact command frame.
  std::optional<End> Execute(const std::vector<std::uint8_t>& command);

  LinePort& line_;
  Executor execute_;
  DeviceOptions options_;
  FaultInjector& faults_;
  Journal& journal_;
  ParamsText params_text_;
  Pauses* pauses_;
  std::uint64_t executed_ = 0;
  int stop_fd_ = -1;
  std::deque<std::uint8_t> received_;
  std::optional<std::vector<std::uint8_t>> held_;         // the answer not yet acknowledged
  std::optional<std::vector<std::uint8_t>> last_answer_;  // what a stale-answer fault holds again
  std::optional<unsigned> pending_speed_code_;            // a 0x14 accepted for this line, applied after its exchange
  std::string error_;
  std::string power_cut_;
};

}  // namespace frsim
