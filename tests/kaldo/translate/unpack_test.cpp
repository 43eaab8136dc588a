/*
 * Checks how answer frames become comma-separated result strings, and how the number, text and
 * charset helpers convert bytes. A case written as hex becomes a frame: length at position 1,
 * command code at 2, error code at 3, fields from 4. Decode passes it to ConvertResultString, and
 * expected texts are turned from UTF-8 into code page 866 where they need it. An answer to 2E
 * stores a size in the global FieldSize, which decides how a 1F answer is read, so tests that
 * touch it use the restoring fixture.
 */
#include "translate/unpack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kaldo/translate/translate_test_util.h"
#include "translate/layouts.h"

namespace kaldo::translate {
namespace {

using testing::Bytes;
using testing::Cp866;
using testing::Frame;
using testing::HexOf;

std::string Decode(const DataArrayType& data) {
  // The old content makes a conversion that appends to the result, or leaves it untouched, fail
  // the comparison.
  std::string result = "stale";
  ConvertResultString(data, data.Get(2), result);
  return result;
}

using UnpackingWithFieldSize = testing::FieldSizeRestored;

struct AnswerCase {
  // The first byte is the length and counts the bytes after it: 04 01 00 34 12 ends at position 5.
  const char* answer;  // positions 1 onward
  const char* result;  // UTF-8; the driver's result is code page 866
};

void ExpectResults(std::initializer_list<AnswerCase> cases) {
  for (const AnswerCase& c : cases) {
    EXPECT_EQ(Decode(Frame(Bytes(c.answer))), Cp866(c.result)) << "answer " << c.answer;
  }
}

// One answer per answer layout.
TEST(ConvertResultString, DecodesEveryAnswerLayout) {
  // Numbers are little-endian: 34 12 is 0x1234, written 4660, and the six bytes 01 to 06 in the 1A
  // answer make 0x060504030201, or 6618611909121. Texts arrive in code page 1251 and end at the
  // first zero; a comma inside one is written with a slash before it, so that it can't be taken
  // for a separator.
  ExpectResults({
      {"04 01 00 34 12", "01,00,4660"},
      {"25 02 00 07 01 02 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C "
       "1D 1E 1F",
       "02,00,7,513,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"},
      {"03 80 00 05", "80,00,5"},
      {"04 15 00 01 FF", "15,00,1,255"},
      {"05 40 00 02 10 27", "40,00,2,10000"},
      {"09 1A 00 03 01 02 03 04 05 06", "1A,00,3,6618611909121"},
      {"2D 2D 00 C8 F2 EE E3 EE 2C 20 E2 F1 E5 E3 EE 00*28 02 01 09", "2D,00,Итого/, всего,258,9"},
      {"07 63 00 01 02 03 04 05", "63,00,1,2,3,4,5"},
      {"0C 67 00 01 02 03 04 05 06 FF FF 00 01", "67,00,1,2,3,4,5,6,65535,256"},
      {"09 65 00 01 02 10 27 03 04 05", "65,00,1,2,10000,3,4,5"},
      {"16 69 00 11 22 33 44 01 02 03 04 05 0A 0B 0C 0D 0E 0F 34 12 07 08 09",
       "69,00,1144201745,21542142465,16553022851850,4660,7,8,9"},
      {"08 89 00 02 A0 86 01 00 00", "89,00,2,100000"},
      {"0C 93 00 03 AA BB CC DD 0A 0B 0C 0D 0E", "93,00,3,3721182122,60348435210"},
      {"07 9E 00 04 A0 86 01 00", "9E,00,4,100000"},
      {"1E 9F 00 01 11 22 33 44 AA BB CC DD 01 02 03 04 05 FF FF FF FF FF 11 22 33 0A 0B 0C 07 08 09",
       "9F,00,1,1144201745,3721182122,21542142465,1099511627775,3351057,789258,7,8,9"},
      {"07 AB 00 40 42 0F 00 00", "AB,00,1000000"},
      {"0F AD 00 FE DC BA 98 76 01 02 03 04 05 06 07 08", "AD,00,509368524030,1,2,3,4,5,6,7,8"},
      {"1C AE 00 34 12 01 02 03 04 05 06 0A 0B 0C 0D 0E 0F 10 20 30 40 50 60 FF FF FF FF FF FF",
       "AE,00,4660,6618611909121,16553022851850,105897790545936,281474976710655"},
      {"14 B1 00 D1 EC E5 ED E0 20 31 32 00*10", "B1,00,Смена 12"},
      {"12 B7 00 B9 35 20 B8 A8 20 61 62 63 64 65 66 67 68 69 6A", "B7,00,№5 ёЁ abcdefghij"},
  });
}

TEST(ConvertResultString, GivesOnlyTheTwoCodesWithoutAnswerFields) {
  // A position beyond the length reads as 0. With length 1 only the command code counts, and with
  // length 0 even the 0A at position 2 is ignored.
  ExpectResults({
      {"02 13 00", "13,00"},
      {"02 13 33", "13,33"},
      {"02 11 00 05 31 32", "11,00"},       // the length decides, not the bytes behind it
      {"05 14 00 01 02 03", "14,00"},       // a code whose answer has no fields
      {"04 10 00 01 02", "10,00"},          // a code the driver does not know
      {"01 0A", "0A,00"},                   // the error code never arrived
      {"00 0A 0B", "00,00"},
  });
}

TEST(ConvertResultString, ChoosesTheDecodingByTheEchoedCode) {
  std::string result;
  // The argument says 13 while the frame echoes 15, and both fields of 15 still come out.
  ConvertResultString(Frame(Bytes("04 15 00 01 FF")), 0x13, result);
  EXPECT_EQ(result, "15,00,1,255");
}

// A short answer is decoded by the whole layout, but what lies behind it in
// the buffer (here the command frame with its password) never shows.
TEST(ConvertResultString, ReadsZeroBehindAShortAnswer) {
  // The new length 3 makes position 4 the last that counts. Position 5 still holds 34 from the
  // older frame, which would show as 52 instead of 0.
  DataArrayType data = Frame(Bytes("08 14 78 56 34 12 05 06 07 " + std::string("77 ") + "77*40"));
  for (const auto& [pos, byte] : {std::pair{1, 0x03}, {2, 0x15}, {3, 0x00}, {4, 0x07}}) data.Set(pos, byte);
  EXPECT_EQ(Decode(data), "15,00,7,0");

  // The status layout reaches position 49, over leftover 77 bytes. Read as zeros, each version
  // shrinks to a lone dot, and the serial and taxpayer numbers become 0, not empty, which takes
  // bytes of all FF.
  data = Frame(Bytes("77*60"));
  for (const auto& [pos, byte] : {std::pair{1, 0x03}, {2, 0x11}, {3, 0x00}, {4, 0x05}}) data.Set(pos, byte);
  EXPECT_EQ(Decode(data), "11,00,5,.,0,0,0,0,0,0,0,0,0,0,.,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
}

// Length 0x30 is 48, so the frame has 49 positions. The pieces must keep their widths, or the
// fields after them move.
constexpr const char* kStatusHead = "30 11 00 05";
constexpr const char* kStatusMiddle =
    "02 01 0F 03 1A 07 34 12 01 80 04 00 01";  // positions 7 to 19
constexpr const char* kStatusFiscalMemory =
    "39 30 01 02 19 16 0C 1A 0D 2D 3B 03";  // positions 22 to 33
constexpr const char* kStatusCounters = "02 01 08 07 01 0F";  // positions 38 to 43

std::string StatusAnswer(const char* version, const char* fmVersion, const char* serial, const char* inn) {
  return std::string(kStatusHead) + " " + version + " " + kStatusMiddle + " " + fmVersion + " " +
         kStatusFiscalMemory + " " + serial + " " + kStatusCounters + " " + inn;
}

TEST(ConvertResultString, DecodesTheDeviceStatusIntoThirtyFields) {
  struct Case {
    std::string answer;
    const char* result;
  };
  const Case cases[] = {
      {StatusAnswer("31 32", "32 35", "4E 61 BC 00", "75 C4 60 CB 01 00"),
       "11,00,5,1.2,258,15,3,26,7,4660,32769,4,0,1,2.5,12345,1,2,25,22,12,26,13,45,59,3,12345678,258,1800,1,15,"
       "7707083893"},
      // All-0xFF serial number and taxpayer number are written empty; a zero
      // version character is left out and a comma escaped.
      {StatusAnswer("00 2C", "41 00", "FF FF FF FF", "FF FF FF FF FF FF"),
       "11,00,5,./,,258,15,3,26,7,4660,32769,4,0,1,A.,12345,1,2,25,22,12,26,13,45,59,3,,258,1800,1,15,"},
      // Not all 0xFF: numbers as usual.
      {StatusAnswer("31 32", "32 35", "FF FF FF 00", "FF FF FF FF FF 00"),
       "11,00,5,1.2,258,15,3,26,7,4660,32769,4,0,1,2.5,12345,1,2,25,22,12,26,13,45,59,3,16777215,258,1800,1,15,"
       "1099511627775"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(Frame(Bytes(c.answer))), c.result) << c.answer;
}

TEST_F(UnpackingWithFieldSize, ReadsATableFieldOfTheRememberedSize) {
  struct Case {
    std::uint8_t fieldSize;
    const char* answer;
    const char* result;
  };
  // The answer doesn't carry the size of its field, so FieldSize decides. Size 0 gives 0 although
  // a byte 07 is there, eight bytes are a signed number, and nine are text.
  const Case cases[] = {
      {0, "03 1F 00 07", "1F,00,0"},
      {2, "04 1F 00 34 12", "1F,00,4660"},
      {8, "0A 1F 00 FF FF FF FF FF FF FF FF", "1F,00,-1"},
      {9, "0B 1F 00 CA E0 F1 F1 E0 00 00 00 00", "1F,00,Касса"},
  };
  for (const Case& c : cases) {
    FieldSize = c.fieldSize;
    EXPECT_EQ(Decode(Frame(Bytes(c.answer))), Cp866(c.result)) << "FieldSize " << int(c.fieldSize);
  }
}

TEST_F(UnpackingWithFieldSize, FieldStructureAnswerSetsTheFieldSize) {
  struct Case {
    const char* answer;
    const char* result;
    std::uint8_t fieldSize;
  };
  // The name fills positions 4 to 43 and the size is at 45. The minimum starts at 46 and the
  // maximum right after it, each as wide as the size, so with size 255 the maximum would start at
  // 301.
  const Case cases[] = {
      {"30 2E 00 CA E0 F1 F1 E0 00*35 00 02 01 00 FF FF", "2E,00,Касса,0,2,1,65535", 2},
      {"7C 2E 00 C8 EC FF 00*37 01 28 61 00*39 7A 2C 79 00*37", "2E,00,Имя,1,40,a,z/,y", 40},
      // A size that carries the maximum past the buffer reads 0 there.
      {"FF 2E 00 41 00*39 00 FF 01 02 03", "2E,00,A,0,255,\x01\x02\x03,", 255},
  };
  for (const Case& c : cases) {
    // No case has size 7, so an answer that fails to store its size is noticed below.
    FieldSize = 7;
    EXPECT_EQ(Decode(Frame(Bytes(c.answer))), Cp866(c.result)) << c.answer;
    EXPECT_EQ(FieldSize, c.fieldSize) << c.answer;
  }
  // An answer carrying only its error code leaves the size as it was.
  FieldSize = 7;
  EXPECT_EQ(Decode(Frame(Bytes("02 2E 45"))), "2E,45");
  EXPECT_EQ(FieldSize, 7);
}

TEST(ConvertResultString, DecodesTheOwnRulesOfTotalsWholeDataAndDeviceType) {
  // In 62 the eight-byte amount is signed, while six bytes of FF are written empty. B3 has no
  // fixed width: three data bytes give the number 0x030201, or 197121, and twelve give text. In FC
  // the text runs from position 10 to the end of the answer.
  ExpectResults({
      {"1D 62 00 01 FF FF FF FF FF FF FF FF 40 E2 01 00 00 00 FF FF FF FF FF FF 01 00 00 00 00 00",
       "62,00,1,-1,123456,,1"},
      {"05 B3 00 01 02 03", "B3,00,197121"},
      {"0E B3 00 48 65 6C 6C 6F 2C 20 77 6F 72 6C 64", "B3,00,Hello/, world"},
      {"0C FC 00 01 02 03 04 05 06 D4 D0 2D CA", "FC,00,1,2,3,4,5,6,ФР-К"},
      {"08 FC 00 01 02 03 04 05 06", "FC,00,1,2,3,4,5,6,"},
      {"03 FC 00 01", "FC,00,1,0,0,0,0,0,"},
  });
}

TEST(ConvertResultString, EndsAfterThe255thCharacter) {
  // 253 commas of text, each written "/,": the cut falls inside a pair.
  const std::string result = Decode(Frame(Bytes("FF B3 00 2C*253")));
  // The head's six characters leave 249: 124 whole pairs and one more slash. The loop stops at
  // 256, and the resize drops the last comma.
  std::string expected = "B3,00,";
  while (expected.size() < 255) expected += "/,";
  expected.resize(255);
  EXPECT_EQ(result, expected);
}

TEST(ConvertMByteToStr, ReadsNumbersAndTexts) {
  struct Case {
    const char* frame;
    int start;
    int num;
    const char* text;
  };
  // Seven FF give 2^56 - 1, but eight give -1, as only the eighth byte brings in the sign. Nine
  // bytes are text, so a leading zero gives an empty string. A slash isn't escaped: 2F 2C becomes
  // two slashes and a comma.
  const Case cases[] = {
      {"FF FF", 1, 2, "65535"},
      {"FF FF FF FF FF FF FF", 1, 7, "72057594037927935"},
      {"FF FF FF FF FF FF FF FF", 1, 8, "-1"},
      {"00 00 00 00 00 00 00 80", 1, 8, "-9223372036854775808"},
      {"FF FF FF FF FF FF FF 7F", 1, 8, "9223372036854775807"},
      {"12 34", 1, 0, "0"},
      {"00 00 00 01", 1, 3, "0"},
      {"00 41 42 43 44 45 46 47 48", 1, 9, ""},
      {"41 42 43 44 45 46 47 48 49 4A", 1, 9, "ABCDEFGHI"},
      {"41 2F 2C 42 00 43 00 00 00", 1, 9, "A//,B"},
      {"C0 FF A8 B8 B9 80 FE 00 00", 1, 9, "\x80\xEF\xF0\xF1\xFC\x80\xEE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertMByteToStr(Frame(Bytes(c.frame)), c.start, c.num), c.text) << c.frame;
  }
  DataArrayType data;
  // Position 256 is the last. Reads past it find 0, which ends the text after A and leaves the
  // number at 0x0041, or 65.
  data.Set(256, 0x41);
  EXPECT_EQ(ConvertMByteToStr(data, 256, 40), "A");
  EXPECT_EQ(ConvertMByteToStr(data, 256, 2), "65");
}

TEST(WinToDos, ConvertsCyrillicLettersAndNumeroSignOnly) {
  for (int b = 0; b < 256; ++b) {
    const std::string win(1, static_cast<char>(b));
    std::string expected = win;
    if (b >= 0x80) {
      std::string utf8;
      try {
        utf8 = testing::Iconv(win, "CP1251", "UTF-8");
      } catch (const std::runtime_error&) {
        // A byte the code page leaves undefined is kept anyway.
      }
      // UTF-8 strings compare in code point order. Ё lies before А and ё after я, so the range
      // misses both and they are named apart.
      const bool converted = utf8 == "Ё" || utf8 == "ё" || utf8 == "№" || (utf8 >= "А" && utf8 <= "я");
      if (converted) expected = Cp866(utf8);
    }
    EXPECT_EQ(HexOf(WinToDos(win)), HexOf(expected)) << "byte " << b;
  }
}

TEST(Hex, WritesTwoUpperCaseDigits) {
  EXPECT_EQ(hex(0x00), "00");
  EXPECT_EQ(hex(0x0A), "0A");
  EXPECT_EQ(hex(0xB3), "B3");
  EXPECT_EQ(hex(0xFF), "FF");
}

}  // namespace
}  // namespace kaldo::translate
