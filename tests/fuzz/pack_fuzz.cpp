// Packs random parameter strings for random command codes and table field
// sizes: never a write outside the command's own fields, and the length and
// code bytes always as the tables give them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "translate/data_array.h"
#include "translate/layouts.h"
#include "translate/pack.h"

namespace {

using namespace kaldo::translate;

constexpr std::uint8_t kUntouched = 0xEE;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t command = bytes[0];
  FieldSize = bytes[1];
  const std::string_view params(reinterpret_cast<const char*>(bytes + 2), size - 2);

  DataArrayType data;
  for (int p = 1; p <= kFramePositions; ++p) data.Set(p, kUntouched);
  ConvertParamString(params, command, data);

  Require(data.Get(2) == command);
  int end = 2;
  if (CanFrame(command)) {
    end += SumOfSizes(ParamLayout(command));
    if (command == kWriteTableField) end += FieldSize;
    const int expectedLength = command == kWriteTableField ? 9 + FieldSize : Len[command];
    Require(data.Get(1) == expectedLength);
  } else {
    Require(data.Get(1) == kLenAtRunTime);
  }
  for (int p = end + 1; p <= kFramePositions; ++p) Require(data.Get(p) == kUntouched);

  std::string field;
  const int taken = CopyWhileDot(params, field);
  Require(taken >= 1 && taken <= 256 && field.size() <= 255);
  ParamNumber(params);
  return 0;
}
