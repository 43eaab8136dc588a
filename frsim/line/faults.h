// Seeded fault injection on the simulator's line. Every kind of fault has its
// own opportunities (an answer frame sent, an ENQ received, ...) and its own
// random stream, so one seed and the same traffic give the same faults, byte
// for byte, whatever the other kinds do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace frsim {

enum class FaultKind : std::size_t {
  kDropByte,      // one byte of an answer frame is not sent
  kCorruptCheck,  // an answer frame goes out with a wrong check byte
  kJunkEnq,       // an ENQ is answered with a byte that means nothing
  kSilent,        // an ENQ or an intact command frame gets no reply at all (the command is not executed)
  kStaleAnswer,   // an ENQ with nothing pending finds the last answer held again, as if never read
  kDelay,         // an executed command's answer is held back for the delay
  kVanish,        // the line goes away in the middle of an answer frame
  kPowerCut,      // frsim ends after a command ran and its state was kept, before its answer leaves
  kPaperOut,      // the receipt paper runs out halfway through a command's print
};

inline constexpr std::size_t kFaultKindCount = 9;

struct FaultKindName {
  FaultKind kind;
  std::string_view name;
  std::string_view effect;  // for the usage text
};

inline constexpr std::array<FaultKindName, kFaultKindCount> kFaultKindNames = {{
    {FaultKind::kDropByte, "drop-byte", "an answer frame sent loses one byte"},
    {FaultKind::kCorruptCheck, "corrupt-check", "an answer frame sent has a wrong check byte"},
    {FaultKind::kJunkEnq, "junk-enq", "an ENQ is answered with junk"},
    {FaultKind::kSilent, "silent", "an ENQ or an intact command frame gets no reply (the command does not run)"},
    {FaultKind::kStaleAnswer, "stale-answer", "an ENQ with nothing held finds the last answer held again"},
    {FaultKind::kDelay, "delay", "an executed command's answer follows only after --delay-ms"},
    {FaultKind::kVanish, "vanish", "half an answer frame is sent, then frsim closes the line and exits"},
    {FaultKind::kPowerCut, "power-cut", "a command runs and its state is kept, then frsim ends (status 3) unanswered"},
    {FaultKind::kPaperOut, "paper-out", "the receipt paper runs out halfway through a command's print"},
}};

struct FaultRule {
  double rate = 0;                    // chance at every opportunity, 0..1
  std::optional<std::uint64_t> once;  // fires at exactly this opportunity (1 = the first)
};

struct FaultPlan {
  std::uint64_t seed = 0;
  std::array<FaultRule, kFaultKindCount> rules{};
  unsigned delay_ms = 1000;

  FaultRule& operator[](FaultKind kind) { return rules[static_cast<std::size_t>(kind)]; }
  const FaultRule& operator[](FaultKind kind) const { return rules[static_cast<std::size_t>(kind)]; }
};

// Reads "KIND=RATE" or "KIND@N" into `plan`; false with the reason in `error`.
bool ParseFaultRule(std::string_view text, FaultPlan& plan, std::string& error);
std::optional<FaultKind> FindFaultKind(std::string_view name);

// Safe to use from the line's thread and the control socket's at once.
class FaultInjector {
 public:
  explicit FaultInjector(const FaultPlan& plan);

  // Called exactly once per opportunity of `kind`: whether the fault strikes now.
  bool Strikes(FaultKind kind);
  // A number for the fault that just struck (which byte, which junk), from the same stream.
  std::uint64_t Draw(FaultKind kind);
  // Makes `kind` strike at its next opportunity, once, whatever its rule says.
  void Arm(FaultKind kind);

  unsigned delay_ms() const { return delay_ms_; }

 private:
  struct Stream {
    FaultRule rule;
    std::uint64_t state = 0;
    std::uint64_t opportunities = 0;
    bool armed = false;
  };
  std::mutex mutex_;
  std::array<Stream, kFaultKindCount> streams_;
  unsigned delay_ms_;
};

}  // namespace frsim
