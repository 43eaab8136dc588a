// The BIOS timer tick on the host: 65536 / 1193182 s counted on the monotonic
// clock, so it never jumps with the wall clock and has no midnight reset.
// BiosTicks() is the 16-bit word the link's waits compare, wrapping like the
// BIOS counter; TickCount() is the same count without the wrap, for turning a
// tick number back into a deadline.
#pragma once

#include <chrono>
#include <cstdint>

namespace kaldo::platform {

inline constexpr std::int64_t kTimerHz = 1193182;  // PIT input clock
inline constexpr std::int64_t kTimerCountsPerTick = 65536;

// One tick, rounded up to whole nanoseconds (54925402 ns).
inline constexpr std::chrono::nanoseconds kTickDuration{
    (kTimerCountsPerTick * 1000000000 + kTimerHz - 1) / kTimerHz};

using MonotonicTime = std::chrono::steady_clock::time_point;

std::uint64_t TickCount();
std::uint16_t BiosTicks();

// The tick number the clock shows at `t`.
std::uint64_t TickAt(MonotonicTime t);
// The first instant at which the clock shows `tick`.
MonotonicTime TickStart(std::uint64_t tick);

}  // namespace kaldo::platform
