/*
 * Tests one bit of a signed word through its unsigned value.
 */
#include "shell/byte_util.h"

namespace galmin::shell {

bool TestBit(std::int16_t Value, std::int16_t Bit) {
  if (Bit < 0 || Bit > 15) return false;
  return ((static_cast<std::uint16_t>(Value) >> Bit) & 1u) != 0;
}

}  // namespace galmin::shell
