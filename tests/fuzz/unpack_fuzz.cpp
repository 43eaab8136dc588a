// Decodes random answer frames with random remembered field sizes: the result
// is at most 255 characters, holds no zero byte, starts with the two codes,
// and depends only on the bytes the answer's length covers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "translate/data_array.h"
#include "translate/layouts.h"
#include "translate/unpack.h"

namespace {

using namespace kaldo::translate;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t fieldSize = bytes[0];
  DataArrayType data;
  DataArrayType received;  // the same answer with nothing behind its last byte
  const int length = size > 1 ? bytes[1] : 0;
  for (std::size_t i = 1; i < size && i <= static_cast<std::size_t>(kFramePositions); ++i) {
    const int position = static_cast<int>(i);
    data.Set(position, bytes[i]);
    if (position <= length + 1) received.Set(position, bytes[i]);
  }

  std::string result;
  FieldSize = fieldSize;
  ConvertResultString(data, data.Get(2), result);
  const std::uint8_t fieldSizeAfter = FieldSize;

  Require(result.size() <= 255);
  Require(result.find('\0') == std::string::npos);
  Require(result.size() >= 5 && result.compare(0, 5, hex(received.Get(2)) + "," + hex(received.Get(3))) == 0);
  Require(length <= 2 ? result.size() == 5 : true);
  Require(fieldSizeAfter == fieldSize || (received.Get(2) == 0x2E && length > 2));

  std::string again;
  FieldSize = fieldSize;
  ConvertResultString(received, 0, again);
  Require(again == result && FieldSize == fieldSizeAfter);
  return 0;
}
