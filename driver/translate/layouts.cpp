#include "translate/layouts.h"

namespace kaldo::translate {
namespace {

// Every frame length is 1 + the sum of its field sizes, except the two the
// table states on purpose.
constexpr bool LengthsFollowTheSizes() {
  for (const ParamLayoutRow& row : kParamLayouts) {
    const int expected = row.codes.Contains(kWriteTableField) ? kLenAtRunTime
                         : row.codes.Contains(0x91)           ? 57
                                                              : 1 + SumOfSizes(row.sizes);
    if (row.len != expected) return false;
  }
  return true;
}
static_assert(LengthsFollowTheSizes());
static_assert(SumOfSizes(Command_90_) == 60, "0x91 packs 60 bytes and sends 56 of them");
static_assert(Answer_02.size() == 34 && Answer_FC1.size() == 6);
static_assert(kMaxFramedFieldSize == 255 - (1 + SumOfSizes(Command_1E1)));

}  // namespace

std::uint8_t FieldSize = 0;

bool CanFrame(std::uint8_t command) {
  if (command == kWriteTableField) return FieldSize <= kMaxFramedFieldSize;
  return Len[command] != kLenAtRunTime;
}

}  // namespace kaldo::translate
