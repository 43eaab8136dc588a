// The flags dialog's words for the device and fiscal memory flag bits.
#include "shell/flags_dialog.h"

#include <gtest/gtest.h>

#include "support/wire_client.h"

namespace galmin::shell {
namespace {

using kaldo_test::To866;

// F and P are signed 16-bit values, so patterns with the top bit set, such as 0xF800, need a cast.
// The words stand in the order of the record's fields: word i is compared with field i.
struct Case {
  std::int16_t F;
  std::int16_t P;
  // Str0..Str10, Str20, Str21, Str23, Str24
  std::vector<const char*> words;
};

// Bits 0 to 10 of F choose rows 0 to 10; bits 0, 1, 3 and 4 of P choose rows 11 to 14. So 0x0101
// changes rows 0 and 8, and P = 0x0002 changes row 12. The masks 0xF800 and 0xFFE4 hold just the
// remaining bits, and must give the same words as zero.
TEST(UpdatePage, ChoosesTheWordOfEveryShownBit) {
  const Case cases[] = {
      {0, 0, {"нет", "нет", "нет", "нет", "0 разряд", "нет", "нет", "нет", "поднят", "поднят", "опущена",
              "нет", "нет", "нет", ">80%"}},
      {0x0410, 0x0010, {"нет", "нет", "нет", "нет", "2 разряд", "нет", "нет", "нет", "поднят", "поднят", "поднята",
                        "нет", "нет", "нет", "<80%"}},
      {static_cast<std::int16_t>(0xF800), static_cast<std::int16_t>(0xFFE4),  // bits that are not shown
       {"нет", "нет", "нет", "нет", "0 разряд", "нет", "нет", "нет", "поднят", "поднят", "опущена",
        "нет", "нет", "нет", ">80%"}},
      {0x07FF, 0x001B, {"есть", "есть", "да", "да", "2 разряд", "есть", "есть", "есть", "опущен", "опущен",
                        "поднята", "есть", "есть", "есть", "<80%"}},
      {0x0101, 0x0002, {"есть", "нет", "нет", "нет", "0 разряд", "нет", "нет", "нет", "опущен", "поднят",
                        "опущена", "нет", "есть", "нет", ">80%"}},
  };
  for (const Case& c : cases) {
    const Record record = UpdatePage(c.F, c.P);
    ASSERT_EQ(record.size(), c.words.size());
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(record[static_cast<int>(i)], To866(c.words[i])) << std::hex << c.F << " " << c.P << " row " << i;
    }
  }
}

// Each capacity is the length of the longest word its row can show: 8 for "0 разряд", 7 for
// "опущена", 4 for "есть". A longer word in UpdatePage needs a larger field here. Of the 32
// controls, 15 have a field in the record.
TEST(FlagsDialog, IsDeclaredWithItsBoundsTitleAndFieldCapacities) {
  const DialogDecl& decl = FlagsDialog();
  EXPECT_STREQ(decl.title, "Флаги");
  // Four columns wider than 15..64, for its longest label.
  EXPECT_EQ(decl.bounds.left, 13);
  EXPECT_EQ(decl.bounds.top, 2);
  EXPECT_EQ(decl.bounds.right, 66);
  EXPECT_EQ(decl.bounds.bottom, 23);
  EXPECT_EQ(decl.controls.size(), 32u);
  EXPECT_TRUE(decl.buttons.empty());
  const Record record(decl.controls);
  const std::size_t capacities[] = {4, 4, 3, 3, 8, 4, 4, 4, 6, 6, 7, 4, 4, 4, 4};
  ASSERT_EQ(record.size(), std::size(capacities));
  for (std::size_t i = 0; i < std::size(capacities); ++i) EXPECT_EQ(record.Capacity(static_cast<int>(i)), capacities[i]);
}

}  // namespace
}  // namespace galmin::shell
