// Any sequence of command frames leaves the register answering: the input is
// cut into frames at each length byte, as the line would hand them over.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "register/register.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  frsim::RegisterOptions options;
  options.clock = [] { return std::time_t{1798000000}; };
  frsim::Register reg(options);
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t length = data[pos++];
    const std::size_t take = length < size - pos ? length : size - pos;
    const std::span<const std::uint8_t> frame(data + pos, take);
    pos += take;
    const std::vector<std::uint8_t> answer = reg.Execute(frame);
    if (frame.empty() != answer.empty()) __builtin_trap();
    if (!answer.empty() && (answer[0] != frame[0] || answer.size() > 255)) __builtin_trap();
  }
  return 0;
}
