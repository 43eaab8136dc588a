/*
 * Holds the number, text and error helpers to exact results, mostly through tables of input and
 * expected output. Malformed input gives a fixed result, such as 0, nullopt or a fallback text,
 * and the tables place values on both sides of each limit. The file search is tried on real
 * entries in a temporary directory: a plain file, links, a fifo and a folder.
 */
#include "support/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/dos_files.h"
#include "support/temp_dir.h"

namespace kaldo::support {
namespace {

TEST(Formatting, DecimalAndPaddedDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  struct Case {
    std::int16_t value, width;
    const char* expected;
  };
  // The width is a minimum that counts the sign: -7 in width 3 gives "-07", while 123 in width 2
  // keeps its digits. A zero or negative width pads nothing.
  for (const Case& c : {Case{7, 2, "07"}, Case{2004, 4, "2004"}, Case{123, 2, "123"}, Case{0, 0, "0"},
                        Case{-7, 3, "-07"}, Case{INT16_MIN, 2, "-32768"}, Case{5, -3, "5"}}) {
    EXPECT_EQ(IntToStrW(c.value, c.width), c.expected) << c.value << " width " << c.width;
  }
}

TEST(Formatting, HexDigitsAtLeastTheCountAndMoreWhenNeeded) {
  struct Case {
    std::int16_t value, digits;
    const char* expected;
  };
  // A negative value prints as its 16-bit pattern, so -1 gives FFFF. Zero with no digits asked for
  // gives an empty string, not "0".
  for (const Case& c : {Case{0, 2, "00"}, Case{0x1234, 2, "1234"}, Case{0x3F8, 2, "3F8"}, Case{5, 2, "05"},
                        Case{-1, 2, "FFFF"}, Case{0xAB, 6, "0000AB"}, Case{0, 0, ""}, Case{0x2E8, -1, "2E8"}}) {
    EXPECT_EQ(IntToHex(c.value, c.digits), c.expected) << std::hex << c.value << " digits " << c.digits;
  }
  // However many digits are asked for, the text stops at 255 characters.
  EXPECT_EQ(IntToHex(1, 32767).size(), 255u);
  EXPECT_EQ(Hex4(0), "0000");
  EXPECT_EQ(Hex4(0xC8), "00C8");
  EXPECT_EQ(Hex4(0xFFFF), "FFFF");
}

TEST(Formatting, DateAndTimeHundredthsWithThreeDigits) {
  EXPECT_EQ(FormatDateTime({2004, 3, 5, 9, 7, 3, 45}), "05.03.2004 09:07:03.045");
  EXPECT_EQ(FormatDateTime({1999, 12, 31, 23, 59, 59, 99}), "31.12.1999 23:59:59.099");
  EXPECT_EQ(FormatDateTime({2026, 1, 1, 0, 0, 0, 0}), "01.01.2026 00:00:00.000");
  // The real clock is used here, so only the shape can be checked: 23 characters, with the dot at
  // index 19 and the fixed zero of the hundredths behind it.
  const std::string now = GetStrDateTime();
  ASSERT_EQ(now.size(), 23u) << now;
  EXPECT_EQ(now.substr(19, 2), ".0") << now;
}

TEST(StrToInt, IntegerSyntax) {
  struct Case {
    const char* text;
    std::int16_t expected;
  };
  // Blanks may lead but not follow, and a tab is no blank. The sign goes before the $. Hexadecimal
  // text covers the whole 16-bit pattern, so $FFFF is -1, while decimal 32768 is out of range.
  // Errors give 0, so a caller can't tell them from a real zero.
  for (const Case& c : {Case{"$1F", 31}, Case{" 12", 12}, Case{"12a", 0}, Case{"", 0}, Case{" ", 0},
                        Case{"+7", 7}, Case{"-7", -7}, Case{"-$10", -16}, Case{"$ff", 255}, Case{"$", 0},
                        Case{"-", 0}, Case{"0x1F", 0}, Case{"12 ", 0}, Case{"\t12", 0}, Case{"1 2", 0},
                        Case{"32767", 32767}, Case{"32768", 0}, Case{"-32768", -32768}, Case{"-32769", 0},
                        Case{"$FFFF", -1}, Case{"$10000", 0}, Case{"0000000000000042", 42}, Case{"--1", 0}}) {
    EXPECT_EQ(StrToInt(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(StrToInt, ThirtyTwoBitRange) {
  EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
  // Unlike StrToInt, this function reports bad or too large text as nullopt, so an error stays
  // distinct from 0.
  EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
  EXPECT_EQ(ParseInt32("$FFFFFFFF"), -1);
  EXPECT_EQ(ParseInt32("$100000000"), std::nullopt);
  EXPECT_EQ(ParseInt32("99999999999999999999999"), std::nullopt);
  // The explicit length keeps the NUL in the string; it counts as a character and spoils the
  // number.
  EXPECT_EQ(ParseInt32(std::string("1\0", 2)), std::nullopt);
}

TEST(Strings, UppercaseLatinOnlyAndDespaceKeepsTabs) {
  // The characters @ ` { } border the letter ranges in ASCII and catch a range that is one too
  // wide.
  EXPECT_EQ(Uppercase("com1 \xAF\xAE\xE0\xE2 az{}@`"), "COM1 \xAF\xAE\xE0\xE2 AZ{}@`");
  EXPECT_TRUE(SameIgnoringCase("Rfc2217://", "RFC2217://"));
  EXPECT_FALSE(SameIgnoringCase("\xAF", "\x8F"));  // Cyrillic letters keep their case
  EXPECT_FALSE(SameIgnoringCase("tcp:/", "TCP://"));
  struct Case {
    std::string in, out;
  };
  // Blanks, NUL and 0xFF are cut from both ends only. Tabs, CR and LF stay and shield the blanks
  // behind them, so "\r x \n" comes back whole.
  for (const Case& c : {Case{"   ", ""}, Case{"\tA ", "\tA"}, Case{std::string("\0 x\xFF\0", 5), "x"},
                        Case{"", ""}, Case{" a b ", "a b"}, Case{"\xFF\xFF", ""}, Case{"\r x \n", "\r x \n"}}) {
    EXPECT_EQ(Despace(c.in), c.out);
  }
}

TEST(IOError, TextsFileNameAndFallback) {
  EXPECT_EQ(IOError(5, "C:\\DRV\\KALDO.INI"), "File access denied : C:\\DRV\\KALDO.INI");
  // A code without a text shows its low 16 bits as four hexadecimal digits: 200 is 00C8h and -1 is
  // FFFFh. The name follows " : " only when it isn't empty.
  EXPECT_EQ(IOError(200, ""), "Unknown IO_Error (00C8h)");
  EXPECT_EQ(IOError(14, "f"), "Unknown IO_Error (000Eh) : f");
  EXPECT_EQ(IOError(-1, ""), "Unknown IO_Error (FFFFh)");
  EXPECT_EQ(IOError(0, ""), "Unknown IO_Error (0000h)");
  EXPECT_EQ(IOError(2, ""), "File not found");
  EXPECT_EQ(IOError(63, ""), "Print file was canceled (not enough space)");
  EXPECT_EQ(IOError(104, ""), "File is not been open for input");
  EXPECT_EQ(IOError(162, ""), "Hardware failure");
}

TEST(IOError, HostErrorsBecomeDosCodesWithTexts) {
  struct Case {
    int err;
    const char* text;
  };
  // Several host errors share one text, so the way back from a DOS code to errno is not unique.
  for (const Case& c : {Case{ENOENT, "File not found"}, Case{ENOTDIR, "Path not found"},
                        Case{EACCES, "File access denied"}, Case{EISDIR, "File access denied"},
                        Case{EMFILE, "Too many open files (no handles left)"},
                        Case{EROFS, "Disk is write-protected"}, Case{ENOSPC, "No more space on disk"},
                        Case{EIO, "General failure"}, Case{EHOSTDOWN, "General failure"}}) {
    EXPECT_EQ(IOError(platform::DosErrorFromErrno(c.err), ""), c.text) << "errno " << c.err;
  }
  EXPECT_EQ(platform::DosErrorFromErrno(0), 0);
}

TEST(FileExists, FindsEverythingButDirectoriesAndMissingNames) {
  kaldo_test::TempDir dir;
  dir.Write("plain.ini", "x");
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  ASSERT_EQ(::symlink("missing", "dangling"), 0);
  ASSERT_EQ(::symlink("plain.ini", "link.ini"), 0);
  // A link to itself can't be resolved, yet it counts as found, unlike the dangling link.
  ASSERT_EQ(::symlink("loop", "loop"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  EXPECT_TRUE(FileExists("plain.ini"));
  EXPECT_TRUE(FileExists("link.ini"));
  EXPECT_TRUE(FileExists("loop")) << "found, so that opening it reports the error";
  EXPECT_TRUE(FileExists("fifo"));
  EXPECT_FALSE(FileExists("folder"));
  EXPECT_FALSE(FileExists("dangling"));
  EXPECT_FALSE(FileExists("dangling/x"));
  EXPECT_FALSE(FileExists("absent"));
  EXPECT_FALSE(FileExists(""));
  // The name is taken literally: plain.ini and link.ini would match this as a pattern.
  EXPECT_FALSE(FileExists("*.ini"));
  ASSERT_EQ(::chmod("plain.ini", 0444), 0);
  EXPECT_TRUE(FileExists("plain.ini")) << "read-only files are still found by a directory search";
}

}  // namespace
}  // namespace kaldo::support
