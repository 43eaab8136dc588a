// Bit test of the flag words that status answers carry.
#pragma once

#include <cstdint>

namespace galmin::shell {

// Bit 0 is the least significant; a bit outside 0..15 is never set.
bool TestBit(std::int16_t Value, std::int16_t Bit);

}  // namespace galmin::shell
