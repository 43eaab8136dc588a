// Any command line: frsim's options are taken or refused with a reason, never
// half-read. The input is the arguments, separated by zero bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  frsim::Options options;
  std::string error;
  const bool ok = frsim::ParseOptions(args, options, error);
  if (ok != error.empty()) __builtin_trap();
  if (ok && !options.help && options.link_path.empty() == options.device_path.empty()) __builtin_trap();
  if (ok && options.speed_code && *options.speed_code > 6) __builtin_trap();
  if (ok && options.device.port > 2) __builtin_trap();
  for (const frsim::FaultRule& rule : options.faults.rules)
    if (!(rule.rate >= 0 && rule.rate <= 1) || (rule.once && *rule.once == 0)) __builtin_trap();
  return 0;
}
