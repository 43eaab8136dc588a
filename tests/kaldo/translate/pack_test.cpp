/*
 * Checks how a comma-separated parameter string becomes the bytes of a command frame.
 * ConvertParamString is tested as a whole, by comparing finished frames, and then CopyWhileDot,
 * ParamNumber, FillArray and DosToWin are tested alone for cutting, reading, storing and
 * converting a field. Text goes in as code page 866 and comes out as code page 1251, and numbers
 * are stored low byte first. Frames start out filled with a marker, so that a byte written past
 * the last field is noticed. Command 0x1E also depends on the global FieldSize, so the tests that
 * change it use a fixture that restores it.
 */
#include "translate/pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "translate/layouts.h"
#include "kaldo/translate/translate_test_util.h"

namespace kaldo::translate {
namespace {

using testing::Bytes;
using testing::Cp866;
using testing::HexOf;
using testing::Positions;

// Packing pads with 0, so this value tells an untouched position from a padded one.
constexpr std::uint8_t kUntouched = 0xEE;

DataArrayType UntouchedFrame() {
  DataArrayType data;
  for (int p = 1; p <= kFramePositions; ++p) data.Set(p, kUntouched);
  return data;
}

// Packs `params` (UTF-8, sent as code page 866) and returns the frame.
DataArrayType Pack(std::uint8_t command, const std::string& params) {
  DataArrayType data = UntouchedFrame();
  ConvertParamString(Cp866(params), command, data);
  return data;
}

using PackingWithFieldSize = testing::FieldSizeRestored;

struct FrameCase {
  std::uint8_t command;
  const char* params;
  const char* frame;  // positions 1 onward; the next position stays untouched
};

// `frame` holds positions 1 onward; the position after it must stay untouched.
void ExpectFrame(const DataArrayType& data, const char* frame, const std::string& label) {
  // Bytes expands a repeat such as 00*16 into 16 zero bytes.
  const auto expected = Bytes(frame);
  const int last = static_cast<int>(expected.size());
  EXPECT_EQ(HexOf(Positions(data, 1, last)), HexOf(expected)) << label;
  // A frame that fills the whole buffer has no next position to check.
  if (last < kFramePositions) {
    EXPECT_EQ(data.Get(last + 1), kUntouched) << label << ": written past its fields";
  }
}

void ExpectFrame(const FrameCase& c) {
  ExpectFrame(Pack(c.command, c.params), c.frame, "command " + HexOf({c.command}) + " «" + c.params + "»");
}

// One frame per parameter layout; the password 30 is 1E 00 00 00.
TEST(ConvertParamString, PacksEveryParameterLayout) {
  // The first byte counts the bytes behind it, and the second is the command. In 0x12 the text
  // field has 20 bytes: four letters and 16 zeros. A number keeps only the bytes that fit its
  // field: in 0x9A, 70000 is 70 11 01, but 16777216 needs a fourth byte and packs as 00 00 00. The
  // 12.5 in 0x86 is a tie and rounds to the even 12.
  const FrameCase cases[] = {
      {0x01, "30,5", "06 01 1E 00 00 00 05"},
      {0x11, "30", "05 11 1E 00 00 00"},
      {0x12, "30,1,Итог", "1A 12 1E 00 00 00 01 C8 F2 EE E3 00*16"},
      {0x14, "30,0,3,100", "08 14 1E 00 00 00 00 03 64"},
      {0x17, "30,2,ab", "2E 17 1E 00 00 00 02 61 62 00*38"},
      {0x18, "30,Кассир,513", "25 18 1E 00 00 00 CA E0 F1 F1 E8 F0 00*24 01 02"},
      {0x50, "30,100000", "0A 50 1E 00 00 00 A0 86 01 00 00"},
      {0x1F, "30,2,1,3", "09 1F 1E 00 00 00 02 01 00 03"},
      {0x29, "30,1,2", "07 29 1E 00 00 00 01 02"},
      {0x60, "30,123456", "09 60 1E 00 00 00 40 E2 01 00"},
      {0x65, "30,31,123456789,-1", "14 65 1E 00 00 00 1F 00 00 00 15 CD 5B 07 00 FF FF FF FF FF FF"},
      {0x66, "30,1,2,3,4,5,6,7", "0C 66 1E 00 00 00 01 02 03 04 05 06 07"},
      {0x67, "30,1,258,65535", "0A 67 1E 00 00 00 01 02 01 FF FF"},
      {0x80, "30,1000,2000,1,2,3,4,5,Хлеб",
       "3C 80 1E 00 00 00 E8 03 00 00 00 D0 07 00 00 00 01 02 03 04 05 D5 EB E5 E1 00*36"},
      {0x85, "30,1,2,3,4,5,6,7,8,9,z",
       "47 85 1E 00 00 00 01 00*4 02 00*4 03 00*4 04 00*4 05 00 06 07 08 09 7A 00*39"},
      {0x86, "30,12.5,1,2,3,4,x", "36 86 1E 00 00 00 0C 00 00 00 00 01 02 03 04 78 00*39"},
      {0x90, "30,1,2,3,4,5,6,7,8,9,y",
       "3D 90 1E 00 00 00 01 02 03 00 00 00 04 05 00 00 00 00 06 07 08 09 79 00*39"},
      {0x92, "30,1,2,3,4,5,6,7,№", "34 92 1E 00 00 00 01 02 03 04 05 06 07 B9 00*39"},
      {0x93, "30,1,2,-2", "0B 93 1E 00 00 00 01 02 FE FF FF FF"},
      {0x94, "30,1,2,1e3", "0C 94 1E 00 00 00 01 02 E8 03 00 00 00"},
      {0x9A, "30,1,2,70000,16777216", "0D 9A 1E 00 00 00 01 02 70 11 01 00 00 00"},
      {0xA0, "30,1,2,3,4,5,6,7,8", "0D A0 1E 00 00 00 01 02 03 04 05 06 07 08"},
      {0xA1, "30,1,2,3,4", "0B A1 1E 00 00 00 01 02 03 00 04 00"},
      {0xA4, "30,-3", "07 A4 1E 00 00 00 FD FF"},
      {0xA5, "30,4294967295", "09 A5 1E 00 00 00 FF FF FF FF"},
  };
  for (const FrameCase& c : cases) ExpectFrame(c);
}

TEST(ConvertParamString, CutsTheStringIntoFields) {
  // FrameCase stores a bare pointer, so this string has to outlive the table.
  const std::string field255(255, 'a');
  // A slash takes the next character literally, so "a//b/" packs as "a/b". The number 305419896 is
  // 0x12345678, which makes the byte order visible.
  const FrameCase cases[] = {
      // A surplus field is ignored, a missing one packs as 0.
      {0x01, "305419896,5,6", "06 01 78 56 34 12 05"},
      {0x01, "305419896", "06 01 78 56 34 12 00"},
      {0x01, "", "06 01 00 00 00 00 00"},
      // A slash before a comma keeps the comma in the field; a final slash is dropped.
      {0x17, "30,1,Итого/, всего", "2E 17 1E 00 00 00 01 C8 F2 EE E3 EE 2C 20 E2 F1 E5 E3 EE 00*28"},
      {0x17, "30,1,a//b/", "2E 17 1E 00 00 00 01 61 2F 62 00*37"},
      {0x17, "30,1,a/", "2E 17 1E 00 00 00 01 61 00*39"},
      // Text is cut to its field.
      {0x17, "30,1,0123456789012345678901234567890123456789XYZ",
       "2E 17 1E 00 00 00 01 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 "
       "38 39 30 31 32 33 34 35 36 37 38 39"},
      // The first field takes a whole 255-character string: no number, so 0.
      {0x01, field255.c_str(), "06 01 00 00 00 00 00"},
      // Codes without parameters: the frame is the length and the code alone.
      {0xFC, "30,1,2", "01 FC"},
      {0x16, "30", "01 16"},
      {0x10, "30,1", "00 10"},
  };
  for (const FrameCase& c : cases) ExpectFrame(c);
}

TEST(ConvertParamString, PacksSixtyBytesForCommand91ButCountsFiftySix) {
  // The layout takes 4 + 16 + 40 = 60 bytes, but the length byte 0x39 is 57: the code and 56
  // bytes. The last four characters of the text are in the buffer but outside that count.
  ExpectFrame({0x91, "30,1,2,3,4,5,6,7,8,9,0123456789012345678901234567890123456789",
               "39 91 1E 00 00 00 01 02 03 00 00 00 04 05 00 00 00 00 06 07 08 09 30 31 32 33 34 35 36 37 38 39 30 "
               "31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39"});
}

TEST(ConvertParamString, OnlyTheFirst255CharactersCount) {
  // 254 characters of the first field, then ",7": the 7 lies beyond the cut.
  const std::string params = std::string(250, ' ') + "1234,7";
  DataArrayType data = UntouchedFrame();
  ConvertParamString(params, 0x01, data);
  EXPECT_EQ(HexOf(Positions(data, 1, 7)), "06 01 D2 04 00 00 00");
}

TEST_F(PackingWithFieldSize, Command1ETakesItsLastFieldSizeFromTheDevice) {
  struct Case {
    std::uint8_t fieldSize;
    const char* params;
    const char* frame;
  };
  // The length byte is 9 plus FieldSize: 2 gives 0B and 40 gives 31. A field of 2 bytes takes 513
  // as the number 01 02, while the wider fields here take text. With size 0 the last parameter is
  // dropped.
  const Case cases[] = {
      {0, "30,2,1,3,77", "09 1E 1E 00 00 00 02 01 00 03"},
      {2, "30,2,1,3,513", "0B 1E 1E 00 00 00 02 01 00 03 01 02"},
      {40, "30,2,1,3,Касса", "31 1E 1E 00 00 00 02 01 00 03 CA E0 F1 F1 E0 00*35"},
      {246, "30,2,1,3,z", "FF 1E 1E 00 00 00 02 01 00 03 7A 00*245"},
      // Too long for the length byte: no frame at all.
      {247, "30,2,1,3,z", "FF 1E"},
      {255, "30,2,1,3,z", "FF 1E"},
  };
  for (const Case& c : cases) {
    FieldSize = c.fieldSize;
    ExpectFrame(Pack(0x1E, c.params), c.frame, "FieldSize " + std::to_string(c.fieldSize));
  }
}

TEST_F(PackingWithFieldSize, CodesWithoutAFrameGetTheirMarkAndCodeOnly) {
  for (const std::uint8_t command : {0x70, 0x71, 0xFD}) {
    // Position 3 must stay untouched: the parameters are not packed at all.
    const DataArrayType data = Pack(command, "30,1,2,3");
    EXPECT_EQ(HexOf(Positions(data, 1, 3)), HexOf({0xFF, command, kUntouched}));
  }
}

// Whatever the string, a frame never reaches past its own fields.
TEST_F(PackingWithFieldSize, NoCodeWritesPastItsFields) {
  std::string params;
  // Eighty filled fields in 160 characters stay below the 255-character cut and offer the layouts
  // more values than they should take.
  for (int i = 0; i < 80; ++i) params += "9,";
  for (const std::uint8_t fieldSize : {0, 9, 200, 246}) {
    FieldSize = fieldSize;
    for (int code = 0; code < 256; ++code) {
      const auto command = static_cast<std::uint8_t>(code);
      DataArrayType data = UntouchedFrame();
      ConvertParamString(params, command, data);
      // The end comes from the layout and not from the length byte, which for 0x91 is smaller than
      // the packed size. The 2 stands for the length and the code, and the layout of 0x1E doesn't
      // include the field sized by the device.
      int end = 2 + SumOfSizes(ParamLayout(command));
      if (command == kWriteTableField) end += fieldSize;
      for (int p = end + 1; p <= kFramePositions; ++p) {
        // ASSERT ends the test at the first stray byte instead of reporting each position behind
        // it.
        ASSERT_EQ(data.Get(p), kUntouched) << "command " << HexOf({command}) << " position " << p;
      }
    }
  }
}

TEST(ParamNumber, ReadsTheNumberSyntaxAndRoundsTiesToEven) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string text;
    std::int64_t value;
  };
  // Blanks may lead, a sign must touch the digits, and a dot needs digits on both sides; other
  // text gives 0. The exponent is applied before rounding, so 25e-1 is 2.5 and gives 2. Close to
  // 2^63, extended values are 0.5 apart: ...807.2 falls to ...807 and still fits.
  const Case cases[] = {
      {"5", 5},
      {" 5", 5},
      {"   -3", -3},
      {"+7", 7},
      {"1e3", 1000},
      {"1E+2", 100},
      {"25e-1", 2},
      {"0.05e2", 5},
      {"12.5", 12},
      {"13.5", 14},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {"1.5", 2},
      {"2.4999", 2},
      {"2.5001", 3},
      {"-0.4", 0},
      {std::string(240, '0') + "42", 42},
      {"0." + std::string(200, '0') + "7e201", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775807.2", kMax},
      // Read in extended precision (64-bit mantissa) before rounding: the
      // tiny excess is lost, leaving a tie.
      {"2.50000000000000000001", 2},
      // Not numbers, or not whole ones.
      {"", 0},
      {"5 ", 0},
      {"5x", 0},
      {"- 5", 0},
      {"--5", 0},
      {"+", 0},
      {"\t5", 0},
      {"5.", 0},
      {".5", 0},
      {"1e", 0},
      {"1e+", 0},
      {"1,5", 0},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
      // Beyond the signed 64-bit range.
      {"9223372036854775808", 0},
      {"9999999999999999999", 0},
      {"-9223372036854775809", 0},
      {"9223372036854775807.5", 0},
      {"9223372036854775807.4", 0},  // nearest extended value ...807.5, a tie to 2^63
      {"1e19", 0},
      {"1e999", 0},
      {"1e" + std::string(250, '9'), 0},
      {"1e-" + std::string(250, '9'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParamNumber(c.text), c.value) << "«" << c.text << "»";
}

TEST(FillArray, KeepsTheLowBytesOfTheValueAndPadsText) {
  struct Case {
    std::uint8_t size;
    const char* text;
    const char* bytes;
  };
  // Up to 8 bytes the text is read as a number, from 9 on it is copied as text. 70000 is 0x11170,
  // so two bytes keep 70 11, and 256 leaves 00 in a single byte.
  const Case cases[] = {
      {2, "70000", "70 11"},
      {2, "-1", "FF FF"},
      {1, "256", "00"},
      {8, "-2", "FE FF FF FF FF FF FF FF"},
      {8, "9223372036854775807", "FF FF FF FF FF FF FF 7F"},
      {9, "ab", "61 62 00 00 00 00 00 00 00"},
      {9, "0123456789", "30 31 32 33 34 35 36 37 38"},
  };
  for (const Case& c : cases) {
    DataArrayType data = UntouchedFrame();
    FillArray(data, 10, c.size, c.text);
    // The range starts one position before the field and ends one behind it, so both neighbours
    // must still hold the marker.
    EXPECT_EQ(HexOf(Positions(data, 9, 10 + c.size)),
              HexOf(Bytes(std::string("EE ") + c.bytes + " EE")))
        << "size " << int(c.size) << " «" << c.text << "»";
  }
  DataArrayType data = UntouchedFrame();
  // A field of size 0 writes nothing, not even the position it starts at.
  FillArray(data, 10, 0, "12");
  EXPECT_EQ(HexOf(Positions(data, 9, 11)), "EE EE EE");
}

TEST(CopyWhileDot, ReturnsThePositionOfTheEndingComma) {
  struct Case {
    std::string source;
    int position;
    std::string field;
  };
  // Positions count from 1. Without an ending comma the result is one past the text, so "abc"
  // gives 4. Slashes count for the position but not for the field: "a/,b,c" gives 5 and "a,b".
  // Text beyond 255 characters is ignored, so 300 give 256.
  const Case cases[] = {
      {"abc", 4, "abc"},
      {",x", 1, ""},
      {"ab,cd", 3, "ab"},
      {"a/,b,c", 5, "a,b"},
      {"a//,b", 4, "a/"},
      {"ab/", 4, "ab"},
      {"/", 2, ""},
      {"", 1, ""},
      {std::string(255, 'q'), 256, std::string(255, 'q')},
      {std::string(300, 'q'), 256, std::string(255, 'q')},
  };
  for (const Case& c : cases) {
    // The old content shows that the field is replaced even when the result is empty.
    std::string field = "stale";
    EXPECT_EQ(CopyWhileDot(c.source, field), c.position) << "«" << c.source << "»";
    EXPECT_EQ(field, c.field) << "«" << c.source << "»";
  }
}

// The system's converter is an independent reading of both code pages.
TEST(DosToWin, ConvertsCyrillicLettersAndNumeroSignOnly) {
  for (int b = 0; b < 256; ++b) {
    const std::string dos(1, static_cast<char>(b));
    std::string expected = dos;
    if (b >= 0x80) {
      const std::string utf8 = testing::Iconv(dos, "CP866", "UTF-8");
      // UTF-8 strings sort in code point order, so one range covers the letters from А to я. Ё and
      // ё lie outside that range and are named separately. Bytes that match nothing here, such as
      // the box-drawing characters, must come back unchanged.
      const bool converted = utf8 == "Ё" || utf8 == "ё" || utf8 == "№" || (utf8 >= "А" && utf8 <= "я");
      if (converted) expected = testing::Cp1251(utf8);
    }
    EXPECT_EQ(HexOf(DosToWin(dos)), HexOf(expected)) << "byte " << b;
  }
}

}  // namespace
}  // namespace kaldo::translate
