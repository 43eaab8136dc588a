#include "platform/ticks.h"

#include <gtest/gtest.h>

namespace kaldo::platform {
namespace {

TEST(Ticks, ATickStartsExactlyWhereTheClockShowsIt) {
  // Around the 16-bit wrap and far into an uptime, where a product of
  // nanoseconds and the timer rate would overflow 64 bits.
  for (const std::uint64_t tick : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{18}, std::uint64_t{65535},
                                   std::uint64_t{65536}, std::uint64_t{65537}, std::uint64_t{123456789},
                                   std::uint64_t{1} << 33}) {
    SCOPED_TRACE(tick);
    const MonotonicTime start = TickStart(tick);
    EXPECT_EQ(TickAt(start), tick);
    EXPECT_EQ(TickAt(start - std::chrono::nanoseconds(1)), tick - 1);
    EXPECT_EQ(TickAt(TickStart(tick + 1) - std::chrono::nanoseconds(1)), tick);
  }
}

TEST(Ticks, RunAtTheTimerRate) {
  EXPECT_EQ(TickAt(MonotonicTime(std::chrono::seconds(3600))), 65543u);  // 3600 * 1193182 / 65536
  EXPECT_EQ(kTickDuration, std::chrono::nanoseconds(54925402));
  const std::uint64_t full = TickCount();
  const std::uint16_t word = BiosTicks();
  EXPECT_LE(static_cast<std::uint16_t>(word - static_cast<std::uint16_t>(full)), 1u);
}

}  // namespace
}  // namespace kaldo::platform
