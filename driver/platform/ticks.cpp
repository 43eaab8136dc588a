#include "platform/ticks.h"

namespace kaldo::platform {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

}  // namespace

std::uint64_t TickAt(MonotonicTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns <= 0) return 0;
  // Split at whole seconds so the product stays inside 64 bits for any uptime.
  const auto counts = static_cast<std::uint64_t>(ns / kNanosPerSecond) * kTimerHz +
                      static_cast<std::uint64_t>(ns % kNanosPerSecond) * kTimerHz / kNanosPerSecond;
  return counts / kTimerCountsPerTick;
}

MonotonicTime TickStart(std::uint64_t tick) {
  const std::uint64_t counts = tick * kTimerCountsPerTick;
  const std::uint64_t seconds = counts / kTimerHz;
  const std::uint64_t rest = counts % kTimerHz;
  // Round the remainder up: the instant must already show `tick`.
  const std::uint64_t nanos = (rest * kNanosPerSecond + kTimerHz - 1) / kTimerHz;
  return MonotonicTime(std::chrono::nanoseconds(seconds * kNanosPerSecond + nanos));
}

std::uint64_t TickCount() { return TickAt(std::chrono::steady_clock::now()); }

std::uint16_t BiosTicks() { return static_cast<std::uint16_t>(TickCount()); }

}  // namespace kaldo::platform
