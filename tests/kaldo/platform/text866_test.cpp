/*
 * Checks that UTF-8 text becomes CP866 bytes and that input with no counterpart there turns into
 * question marks without stopping the conversion.
 */
#include "platform/text866.h"

#include <gtest/gtest.h>

#include <string>

namespace kaldo::platform {
namespace {

TEST(Text866, ConvertsRussianTextToItsBytes) {
  struct Case {
    const char* utf8;
    std::string cp866;
  };
  // A complete foreign character gives one "?", even at four bytes, while stray continuation bytes
  // give one each.
  const Case cases[] = {
      {"Таймаут 2", "\x92\xA0\xA9\xAC\xA0\xE3\xE2 2"},
      {"АЯапря", "\x80\x9F\xA0\xAF\xE0\xEF"},
      {"Ёё№", "\xF0\xF1\xFC"},
      {"ENQ, 21\r\n", "ENQ, 21\r\n"},
      {"", ""},
      {"€", "?"},                        // outside the code page
      {"\xD0", "?"},                     // cut sequence
      {"\x92\xA0", "??"},                // stray continuation bytes
      {"\xF0\x9F\x98\x80x", "?x"},       // four-byte character
  };
  for (const Case& c : cases) EXPECT_EQ(Cp866(c.utf8), c.cp866) << c.utf8;
}

}  // namespace
}  // namespace kaldo::platform
