/*
 * Pins the bounds of the buffer: positions run from 1 to 256, reads outside give 0 and writes
 * outside are dropped.
 */
#include "translate/data_array.h"

#include <gtest/gtest.h>

namespace kaldo::translate {
namespace {

TEST(DataArrayType, PositionsOutsideTheBufferReadZeroAndIgnoreWrites) {
  DataArrayType data;
  data.Set(1, 0x11);
  data.Set(256, 0x22);
  data.Set(0, 0x33);
  data.Set(257, 0x44);
  EXPECT_EQ(data.Get(1), 0x11);
  EXPECT_EQ(data.Get(256), 0x22);
  EXPECT_EQ(data.Get(0), 0);
  EXPECT_EQ(data.Get(257), 0);
  EXPECT_EQ(data.Get(-5), 0);
  data.ClearFrom(2);
  EXPECT_EQ(data.Get(1), 0x11);
  EXPECT_EQ(data.Get(256), 0);
  data.Set(256, 0x22);
  data.ClearFrom(257);
  EXPECT_EQ(data.Get(256), 0x22);
  // A start below 1 clears the whole buffer, while 257 above cleared nothing.
  data.ClearFrom(-1);
  EXPECT_EQ(data.Get(1), 0);
}

}  // namespace
}  // namespace kaldo::translate
