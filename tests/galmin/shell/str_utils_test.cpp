// The string and bit routines that take result strings apart.
#include "shell/str_utils.h"

#include <gtest/gtest.h>

#include "shell/byte_util.h"

namespace galmin::shell {
namespace {

// Fields count from 1. Zero, a negative number and a number past the last field all give an empty
// text, just as an empty field does. A slash is plain text here: "ab/,cd" is two fields, while
// CutField below reads it as one.
TEST(GetParam, TakesFieldNWithoutGivingTheSlashAMeaning) {
  struct Case {
    const char* s;
    int n;
    const char* field;
  };
  const Case cases[] = {
      {"11,00,5", 1, "11"}, {"11,00,5", 2, "00"}, {"11,00,5", 3, "5"}, {"11,00,5", 4, ""},
      {"11,00,5", 0, ""},   {"11,00,5", -1, ""},  {"11,,5", 2, ""},    {"", 1, ""},
      {"ab/,cd", 1, "ab/"}, {"ab/,cd", 2, "cd"},  {",x", 1, ""},       {"a,b,", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetParam(c.s, static_cast<std::int16_t>(c.n)), c.field) << c.s << " " << c.n;
}

// The result is the comma's position counted from 1, or the length plus one when there is no
// comma, so 255 characters give 256, more than a byte holds. The output string is replaced, not
// appended to.
TEST(CopyWhileDot, CopiesTheFirstFieldAndReturnsTheCommaPosition) {
  std::string field = "stale";
  EXPECT_EQ(CopyWhileDot("abc", field), 4);
  EXPECT_EQ(field, "abc");
  EXPECT_EQ(CopyWhileDot(",abc", field), 1);
  EXPECT_EQ(field, "");
  EXPECT_EQ(CopyWhileDot("11,00", field), 3);
  EXPECT_EQ(field, "11");
  const std::string long_text(255, 'x');
  EXPECT_EQ(CopyWhileDot(long_text, field), 256);
  EXPECT_EQ(field, long_text);
}

// The first cut takes "ab/,cd" and its closing comma and leaves ",e"; the second takes the empty
// field and leaves "e". An empty result can mean an empty field or a used-up string, so callers
// can't find the end by it.
TEST(CutField, ConsumesAResultStringFieldByFieldWithTheDriversCommaEscape) {
  std::string s = "ab/,cd,,e";
  EXPECT_EQ(CutField(s), "ab,cd");
  EXPECT_EQ(CutField(s), "");
  EXPECT_EQ(CutField(s), "e");
  EXPECT_EQ(s, "");
  EXPECT_EQ(CutField(s), "");
  struct Case {
    const char* s;
    const char* field;
    const char* rest;
  };
  // A slash before anything but a comma stays, as the driver writes it.
  const Case cases[] = {
      {"a/b,c", "a/b", "c"}, {"a//,b,c", "a/,b", "c"}, {"a/", "a/", ""}, {"/,", ",", ""}, {",/,", "", "/,"},
  };
  // In "a//,b,c" the first slash stands before a slash and stays; the second stands before a comma
  // and is dropped, giving "a/,b".
  for (const Case& c : cases) {
    std::string rest = c.s;
    EXPECT_EQ(CutField(rest), c.field) << c.s;
    EXPECT_EQ(rest, c.rest) << c.s;
  }
}

// A slash goes before every comma and every slash: "/," becomes "//" and then "/,", four
// characters in all.
TEST(EscapeField, KeepsEveryCommaAndSlashInsideItsFieldAndReadsBackWhole) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""}, {"abc", "abc"}, {"a,b", "a/,b"}, {"a/", "a//"}, {"/,", "///,"}, {",,", "/,/,"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeField(c.text), c.escaped) << c.text;
  // What the driver writes back of a text with commas is the text again.
  std::string answer = "Иванов/, кассир,5";
  EXPECT_EQ(CutField(answer), "Иванов, кассир");
}

// The number names the first of three neighbouring fields. Starting at 3, the fields 5, 3 and 8
// become 05, 03 and 08. Longer fields keep all their digits, and absent ones become 00.
TEST(DateAndTimeParams, JoinThreeFieldsOfAtLeastTwoDigits) {
  EXPECT_EQ(GetDateParam("11,00,5,3,8", 3), "05.03.08");
  EXPECT_EQ(GetTimeParam("11,00,12,5,123", 3), "12:05:123");
  EXPECT_EQ(GetDateParam("11,00", 3), "00.00.00");
}

TEST(NumberTexts, FormatAsTheDialogsShowThem) {
  EXPECT_EQ(IntToStr(0), "0");
  // Written as a subtraction because 2147483648 doesn't fit an int literal.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToStr(2008), "2008");
  EXPECT_EQ(IntToStrW(7, 2), "07");
  EXPECT_EQ(IntToStrW(2008, 2), "2008");
  // Zeros go to the left of the finished text, so they land before the minus sign.
  EXPECT_EQ(IntToStrW(-5, 3), "0-5");
  EXPECT_EQ(Add0("5", 3), "005");
  EXPECT_EQ(Add0("12345", 2), "12345");
  // Padding stops at 255 characters, whatever width is asked for.
  EXPECT_EQ(Add0("", 300).size(), 255u);
  EXPECT_EQ(StringOfChar('*', 3), "***");
  EXPECT_EQ(StringOfChar('*', 0), "");
  EXPECT_EQ(StringOfChar('*', -4), "");
  EXPECT_EQ(StringOfChar('*', 1000).size(), 255u);
  EXPECT_EQ(hex(10), "0A");
  EXPECT_EQ(hex(0), "00");
  EXPECT_EQ(hex(255), "FF");
  EXPECT_EQ(HexToInt('f'), 15);
  EXPECT_EQ(HexToInt('A'), 10);
  EXPECT_EQ(HexToInt('9'), 9);
  EXPECT_EQ(HexToInt('g'), 0);
}

// Leading blanks, a sign and a $ for hexadecimal are accepted; a trailing blank or any other
// leftover makes the result 0, the same as a real zero. Larger values wrap: 32768 is 0x8000 and
// reads as -32768, 65537 is 0x10001 and reads as 1.
TEST(StrToInt, ConvertsWholeTextsOnlyAndKeepsTheLow16Bits) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"42", 42},     {" 42", 42},    {"-42", -42},       {"+7", 7},      {"12a", 0},      {"", 0},
      {"   ", 0},     {"-", 0},       {"42 ", 0},         {"$1F", 31},    {"$ff", 255},    {"$", 0},
      {"-$10", -16},  {"$G", 0},      {"32767", 32767},   {"32768", -32768}, {"65536", 0}, {"65537", 1},
      {"1024", 1024}, {"4 2", 0},     {"0042", 42},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(TestBit, ReadsBitsZeroToFifteen) {
  EXPECT_TRUE(TestBit(0x0400, 10));
  EXPECT_FALSE(TestBit(0x0400, 9));
  EXPECT_TRUE(TestBit(static_cast<std::int16_t>(0x8000), 15));
  EXPECT_TRUE(TestBit(1, 0));
  // All bits of -1 are set, so only a check of the bit number itself can give false here.
  EXPECT_FALSE(TestBit(-1, 16));
  EXPECT_FALSE(TestBit(-1, -1));
}

}  // namespace
}  // namespace galmin::shell
