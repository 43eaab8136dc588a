/*
 * Compares the length table, both layout lookups and CanFrame with written-out expectations, the
 * lookups over all 256 codes. The expectations are compact strings that ParseCodeList turns into
 * maps, and a code missing from a list must have length 0 or an empty layout. A code that is
 * added, dropped or moved to another layout therefore fails here until its list is changed too.
 * Layouts are compared by address: a code must use the named table itself, not an equal copy.
 */
#include "translate/layouts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace kaldo::translate {
namespace {

// "CC:V CC:V ..." with CC a hexadecimal code, V the rest of the item.
std::map<int, std::string> ParseCodeList(const std::string& text) {
  // The first two characters are the key and the colon is skipped, so "1E:255" becomes 0x1E with
  // "255". If a code stands in a list twice, the later item wins.
  std::map<int, std::string> out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) out[std::stoi(item.substr(0, 2), nullptr, 16)] = item.substr(3);
  return out;
}

std::string Code(int code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", code);
  return buf;
}

// Code lists in code order: "CC:V", V the length byte or the layout name.
// Every code the driver has a frame for, with its length byte.
constexpr const char* kFrameLengths =
    "01:6 02:5 03:5 11:5 12:26 13:5 14:8 15:6 16:1 17:46 18:37 19:6 1A:6 1B:6 1E:255 1F:9 20:6 21:8 22:8 "
    "23:8 24:5 25:6 27:5 28:6 29:7 2A:5 2B:5 2C:5 2D:6 2E:7 40:5 41:5 42:5 43:5 50:10 51:10 60:9 61:1 "
    "62:6 63:5 64:5 65:20 66:12 67:10 68:5 69:6 70:255 71:255 80:60 81:60 82:60 83:60 84:60 85:71 86:54 "
    "87:54 88:5 89:5 8A:54 8B:54 90:61 91:57 92:52 93:11 94:12 95:52 96:7 97:7 98:7 99:5 9A:13 9B:7 9E:7 "
    "9F:7 A0:13 A1:11 A2:12 A3:10 A4:7 A5:9 A6:7 A7:5 A8:5 A9:5 AA:5 AB:5 AC:5 AD:5 AE:5 AF:5 B0:5 B1:5 "
    "B2:5 B3:5 B4:7 B5:9 B6:13 B7:11 B8:12 B9:10 BA:7 BB:5 BC:6 C0:46 C1:7 C2:10 FC:1 FD:255";

TEST(Len, EveryCodeHasItsFrameLengthAndAllOthersAreZero) {
  // The length counts the code and its parameters but not the length byte: 0x14 has 1 + 4 + 1 + 1
  // + 1 = 8. For 0x91 it is less than what is packed.
  const auto expected = ParseCodeList(kFrameLengths);
  for (int code = 0; code < 256; ++code) {
    const auto it = expected.find(code);
    EXPECT_EQ(Len[static_cast<std::size_t>(code)], it == expected.end() ? 0 : std::stoi(it->second))
        << Code(code);
  }
}

using NamedLayouts = std::map<std::string, Layout>;

// Each code of `list` has the layout named beside it; every other code none.
void ExpectLayouts(Layout (*layoutOf)(std::uint8_t), const char* list, const NamedLayouts& byName) {
  // A name in the list that is absent from byName makes at() throw, which fails the test instead
  // of skipping the code.
  const auto expected = ParseCodeList(list);
  for (int code = 0; code < 256; ++code) {
    const Layout actual = layoutOf(static_cast<std::uint8_t>(code));
    const auto it = expected.find(code);
    if (it == expected.end()) {
      EXPECT_TRUE(actual.empty()) << Code(code);
    } else {
      EXPECT_EQ(actual.data(), byName.at(it->second).data()) << Code(code) << " should use " << it->second;
    }
  }
}

// Codes that pack alike share a layout: 0x60 and 0xB5 both use Command_60. Codes such as 0x16,
// 0x61 and 0xFC have a frame but no entry, because they carry no parameters.
constexpr const char* kParamLayoutNames =
    "01:01_ 02:02_ 03:02_ 11:02_ 12:12 13:02_ 14:14_ 15:01_ 17:17_ 18:18 19:01_ 1A:01_ 1B:01_ 1E:1E1 1F:1F "
    "20:01_ 21:14_ 22:14_ 23:14_ 24:02_ 25:01_ 27:02_ 28:01_ 29:29_ 2A:02_ 2B:02_ 2C:02_ 2D:01_ 2E:29_ "
    "40:02_ 41:02_ 42:02_ 43:02_ 50:1C_ 51:1C_ 60:60 62:01_ 63:02_ 64:02_ 65:65 66:66_ 67:67_ 68:02_ "
    "69:01_ 80:80_ 81:80_ 82:80_ 83:80_ 84:80_ 85:85 86:86_ 87:86_ 88:02_ 89:02_ 8A:86_ 8B:86_ 90:90_ "
    "91:90_ 92:92_ 93:93 94:94 95:92_ 96:29_ 97:29_ 98:29_ 99:02_ 9A:9A 9B:29_ 9E:29_ 9F:29_ A0:A0 A1:A1 "
    "A2:66_ A3:67_ A4:A4_ A5:A5 A6:A4_ A7:02_ A8:02_ A9:02_ AA:02_ AB:02_ AC:02_ AD:02_ AE:02_ AF:02_ "
    "B0:02_ B1:02_ B2:02_ B3:02_ B4:A4_ B5:60 B6:A0 B7:A1 B8:66_ B9:67_ BA:A4_ BB:02_ BC:01_ C0:17_ "
    "C1:29_ C2:1C_";

TEST(ParamLayout, EveryCodePacksByItsLayout) {
  ExpectLayouts(ParamLayout, kParamLayoutNames,
                {{"01_", Command_01_}, {"02_", Command_02_}, {"12", Command_12},   {"14_", Command_14_},
                 {"17_", Command_17_}, {"18", Command_18},   {"1C_", Command_1C_}, {"1E1", Command_1E1},
                 {"1F", Command_1F},   {"29_", Command_29_}, {"60", Command_60},   {"65", Command_65},
                 {"66_", Command_66_}, {"67_", Command_67_}, {"80_", Command_80_}, {"85", Command_85},
                 {"86_", Command_86_}, {"90_", Command_90_}, {"92_", Command_92_}, {"93", Command_93},
                 {"94", Command_94},   {"9A", Command_9A},   {"A0", Command_A0},   {"A1", Command_A1},
                 {"A4_", Command_A4_}, {"A5", Command_A5}});
}

// This list is independent of the frames that can be sent: 0x70, 0x71 and 0xFD have an answer
// layout although CanFrame refuses them.
constexpr const char* kAnswerLayoutNames =
    "01:01 02:02 12:12_ 13:12_ 15:15 17:12_ 18:18_ 19:12_ 1A:1A 1B:18_ 25:12_ 28:12_ 29:12_ 2A:12_ "
    "2B:12_ 2C:12_ 2D:2D 40:18_ 41:18_ 42:18_ 43:18_ 50:18_ 51:18_ 63:63 64:64_ 65:65 66:64_ 67:64_ "
    "69:69 70:18_ 71:12_ 80:12_ 81:12_ 82:12_ 83:12_ 84:12_ 85:85_ 86:12_ 87:12_ 88:12_ 89:85_ 8A:12_ "
    "8B:12_ 90:90_ 91:90_ 92:90_ 93:90_ 94:90_ 95:12_ 96:12_ 97:12_ 98:12_ 99:12_ 9A:12_ 9B:9B_ 9E:9B_ "
    "9F:9F AB:AB AD:AD AE:AE B0:12_ B1:B1 B4:B4 B5:B4 B6:B4 B7:B4 B8:B4 B9:B4 BA:B4 BB:B4 C0:12_ "
    "C1:12_ C2:12_ FD:12_";

TEST(AnswerLayout, EveryCodeDecodesByItsLayout) {
  ExpectLayouts(AnswerLayout, kAnswerLayoutNames,
                {{"01", Answer_01},   {"02", Answer_02},   {"12_", Answer_12_}, {"15", Answer_15},
                 {"18_", Answer_18_}, {"1A", Answer_1A},   {"2D", Answer_2D},   {"63", Answer_63},
                 {"64_", Answer_64_}, {"65", Answer_65},   {"69", Answer_69},   {"85_", Answer_85_},
                 {"90_", Answer_90_}, {"9B_", Answer_9B_}, {"9F", Answer_9F},   {"AB", Answer_AB},
                 {"AD", Answer_AD},   {"AE", Answer_AE},   {"B1", Answer_B1},   {"B4", Answer_B4}});
}

TEST(AnswerLayout, OnlyTheListedFramedCodesAnswerWithoutFields) {
  // An empty answer layout has several meanings: the code has no length, it has a rule of its own,
  // or its answer really has no fields. This set holds the last group. 0x11, for example, has a
  // length and no layout, yet it is absent here, so HasOwnAnswerRule must be true for it.
  const std::set<int> expected = {0x03, 0x14, 0x16, 0x1E, 0x20, 0x21, 0x22, 0x23, 0x24, 0x27, 0x60, 0x61,
                                  0x68, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                  0xAC, 0xAF, 0xB2, 0xBC};
  std::set<int> actual;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    if (Len[c] != 0 && AnswerLayout(c).empty() && !HasOwnAnswerRule(c)) actual.insert(code);
  }
  EXPECT_EQ(actual, expected);
}

TEST(CanFrame, RefusesTheCodesWithoutFrameAndAnOversizedTableField) {
  // FieldSize is a global that other tests read too. EXPECT doesn't leave the function on a
  // failure, so the line that restores it is still reached.
  const std::uint8_t saved = FieldSize;
  struct Case {
    std::uint8_t command;
    std::uint8_t fieldSize;
    bool framed;
  };
  // The length of 0x1E is 9 plus FieldSize: 246 gives 255, the largest value a byte holds, and 247
  // would need 256. 0x1F ignores FieldSize. 0x10 can be framed although its entry in Len is 0.
  const Case cases[] = {
      {0x70, 0, false},   {0x71, 0, false},   {0xFD, 0, false},   {0x1E, 0, true},   {0x1E, 246, true},
      {0x1E, 247, false}, {0x1E, 255, false}, {0x1F, 255, true},  {0x10, 0, true},   {0xFC, 0, true},
      {0x91, 0, true},
  };
  for (const Case& c : cases) {
    FieldSize = c.fieldSize;
    EXPECT_EQ(CanFrame(c.command), c.framed) << Code(c.command) << " with FieldSize " << int(c.fieldSize);
  }
  FieldSize = saved;
}

}  // namespace
}  // namespace kaldo::translate
