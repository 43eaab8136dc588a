/*
 * Holds the shape of the command and answer frames as lists of field widths in bytes, one table
 * entry per command code. FindLayout turns a code into its entry, and FieldsSize turns one of the
 * entry's lists into a length. Everything is constant and built at compile time, so there is no
 * set-up and no state. An entry's rule tells whether the answer list is complete or is a head that
 * more data follows.
 */
#include "register/layouts.h"

#include <array>
#include <numeric>

namespace frsim {
namespace {

using F = const std::uint8_t[];

// Parameter layouts.
constexpr std::uint8_t kP[] = {4};
// The digits in most of these names are the widths after the leading 4, which is the password:
// kP121 is 4, 1, 2, 1, and kP1x7 has seven single bytes. A list covers the parameters without the
// code byte.
constexpr std::uint8_t kP1[] = {4, 1};
constexpr std::uint8_t kP11[] = {4, 1, 1};
constexpr std::uint8_t kP111[] = {4, 1, 1, 1};
constexpr std::uint8_t kP1x7[] = {4, 1, 1, 1, 1, 1, 1, 1};
constexpr std::uint8_t kP1x8[] = {4, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::uint8_t kP1_20[] = {4, 1, 20};
constexpr std::uint8_t kP1_40[] = {4, 1, 40};
constexpr std::uint8_t kP30_2[] = {4, 30, 2};
constexpr std::uint8_t kP5[] = {4, 5};
constexpr std::uint8_t kP4[] = {4, 4};
constexpr std::uint8_t kP2[] = {4, 2};
constexpr std::uint8_t kP121[] = {4, 1, 2, 1};
constexpr std::uint8_t kP122[] = {4, 1, 2, 2};
constexpr std::uint8_t kP1122[] = {4, 1, 1, 2, 2};
constexpr std::uint8_t kP456[] = {4, 4, 5, 6};
// These add up to 59 bytes, so a command with this layout has 60 once its code is counted.
constexpr std::uint8_t kPSale[] = {4, 5, 5, 1, 1, 1, 1, 1, 40};
constexpr std::uint8_t kPClose[] = {4, 5, 5, 5, 5, 2, 1, 1, 1, 1, 40};
constexpr std::uint8_t kPDiscount[] = {4, 5, 1, 1, 1, 1, 40};
constexpr std::uint8_t kP90[] = {4, 1, 1, 4, 1, 5, 1, 1, 1, 1, 40};
constexpr std::uint8_t kP92[] = {4, 1, 1, 1, 1, 1, 1, 1, 40};
constexpr std::uint8_t kP114[] = {4, 1, 1, 4};
constexpr std::uint8_t kP115[] = {4, 1, 1, 5};
constexpr std::uint8_t kP1133[] = {4, 1, 1, 3, 3};
// As parameters this means a command of the code byte alone; as an answer, just the code and the
// error code.
constexpr std::span<const std::uint8_t> kNone{};

// Answer layouts (fields after the error code).
constexpr std::uint8_t kA01[] = {2};
constexpr std::uint8_t kA02[] = {1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// An answer list is named after the first command in the table that uses it, and others may share
// it: kA12 serves 0x12, 0x13, 0x17 and many more. Changing a list changes the answer of every
// command that refers to it, so a command that comes to differ needs a list of its own.
constexpr std::uint8_t kA12[] = {1};
constexpr std::uint8_t kA15[] = {1, 1};
constexpr std::uint8_t kA18[] = {1, 2};
constexpr std::uint8_t kA1A[] = {1, 6};
constexpr std::uint8_t kA2D[] = {40, 2, 1};
// The 42 bytes listed are a fixed head, so FieldsSize gives less than the full answer here.
constexpr std::uint8_t kA2E[] = {40, 1, 1};  // then minimum and maximum of the field's size
constexpr std::uint8_t kA62[] = {1, 8, 6, 6, 6};
constexpr std::uint8_t kA63[] = {1, 1, 1, 1, 1};
constexpr std::uint8_t kA64[] = {1, 1, 1, 1, 1, 1, 2, 2};
constexpr std::uint8_t kA65[] = {1, 1, 2, 1, 1, 1};
constexpr std::uint8_t kA69[] = {4, 5, 6, 2, 1, 1, 1};
constexpr std::uint8_t kA85[] = {1, 5};
constexpr std::uint8_t kA90[] = {1, 4, 5};
constexpr std::uint8_t kA9B[] = {1, 4};
constexpr std::uint8_t kA9F[] = {1, 4, 4, 5, 5, 3, 3, 1, 1, 1};
constexpr std::uint8_t kAAB[] = {5};
constexpr std::uint8_t kAAD[] = {5, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::uint8_t kAAE[] = {2, 6, 6, 6, 6};
constexpr std::uint8_t kAB1[] = {18};
constexpr std::uint8_t kAB4[] = {16};
constexpr std::uint8_t kAFC[] = {1, 1, 1, 1, 1, 1};
// 0x11, by position: operator; firmware version (2 characters), build, date;
// number in hall; document number; flags; mode; submode; port; fiscal memory
// firmware version (2 characters), build, date; current date; time; fiscal
// memory flags; serial number; last closed shift; free records; fiscalizations
// made and remaining; taxpayer number.
constexpr std::uint8_t kA11[] = {1, 1, 1, 2, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 4, 2, 2, 1, 1, 6};

// For answers whose length follows from the list alone. The lists come as spans, which own
// nothing, so they must refer to arrays that last as long as the table.
constexpr FrameLayout Fixed(std::uint8_t code, std::span<const std::uint8_t> params,
                            std::span<const std::uint8_t> answer) {
  return {code, params, answer, AnswerRule::kFixed, false};
}
// For answers with a rule of their own, where `head` gives just the fields known beforehand. It is
// empty for 0x1F and 0xB3.
constexpr FrameLayout Own(std::uint8_t code, std::span<const std::uint8_t> params,
                          std::span<const std::uint8_t> head, AnswerRule rule) {
  return {code, params, head, rule, false};
}

// New entries go in by ascending code, or the build stops. Entry 0x1E is written out in braces
// because both helpers set the last member to false and it needs true.
constexpr FrameLayout kLayouts[] = {
    Fixed(0x01, kP1, kA01),
    Fixed(0x02, kP, kA02),
    Fixed(0x03, kP, kNone),
    Own(0x11, kP, kA11, AnswerRule::kStatus),
    Fixed(0x12, kP1_20, kA12),
    Fixed(0x13, kP, kA12),
    Fixed(0x14, kP111, kNone),
    Fixed(0x15, kP1, kA15),
    Fixed(0x16, kNone, kNone),
    Fixed(0x17, kP1_40, kA12),
    Fixed(0x18, kP30_2, kA18),
    Fixed(0x19, kP1, kA12),
    Fixed(0x1A, kP1, kA1A),
    Fixed(0x1B, kP1, kA18),
    {0x1E, kP121, kNone, AnswerRule::kFixed, true},
    Own(0x1F, kP121, kNone, AnswerRule::kTableValue),
    Fixed(0x20, kP1, kNone),
    Fixed(0x21, kP111, kNone),
    Fixed(0x22, kP111, kNone),
    Fixed(0x23, kP111, kNone),
    Fixed(0x24, kP, kNone),
    Fixed(0x25, kP1, kA12),
    Fixed(0x27, kP, kNone),
    Fixed(0x28, kP1, kA12),
    Fixed(0x29, kP11, kA12),
    Fixed(0x2A, kP, kA12),
    Fixed(0x2B, kP, kA12),
    Fixed(0x2C, kP, kA12),
    Fixed(0x2D, kP1, kA2D),
    Own(0x2E, kP11, kA2E, AnswerRule::kFieldStruct),
    Fixed(0x40, kP, kA18),
    Fixed(0x41, kP, kA18),
    Fixed(0x42, kP, kA18),
    Fixed(0x43, kP, kA18),
    Fixed(0x50, kP5, kA18),
    Fixed(0x51, kP5, kA18),
    Fixed(0x60, kP4, kNone),
    Fixed(0x61, kNone, kNone),
    Fixed(0x62, kP1, kA62),
    Fixed(0x63, kP, kA63),
    Fixed(0x64, kP, kA64),
    Fixed(0x65, kP456, kA65),
    Fixed(0x66, kP1x7, kA64),
    Fixed(0x67, kP122, kA64),
    Fixed(0x68, kP, kNone),
    Fixed(0x69, kP1, kA69),
    // No frame is defined for these three on the host side; the register reads
    // the password alone.
    Fixed(0x70, kP, kA18),
    Fixed(0x71, kP, kA12),
    Fixed(0x80, kPSale, kA12),
    Fixed(0x81, kPSale, kA12),
    Fixed(0x82, kPSale, kA12),
    Fixed(0x83, kPSale, kA12),
    Fixed(0x84, kPSale, kA12),
    Fixed(0x85, kPClose, kA85),
    Fixed(0x86, kPDiscount, kA12),
    Fixed(0x87, kPDiscount, kA12),
    Fixed(0x88, kP, kA12),
    Fixed(0x89, kP, kA85),
    Fixed(0x8A, kPDiscount, kA12),
    Fixed(0x8B, kPDiscount, kA12),
    Fixed(0x90, kP90, kA90),
    Fixed(0x91, kP90, kA90),
    Fixed(0x92, kP92, kA90),
    Fixed(0x93, kP114, kA90),
    Fixed(0x94, kP115, kA90),
    Fixed(0x95, kP92, kA12),
    Fixed(0x96, kP11, kA12),
    Fixed(0x97, kP11, kA12),
    Fixed(0x98, kP11, kA12),
    Fixed(0x99, kP, kA12),
    Fixed(0x9A, kP1133, kA12),
    Fixed(0x9B, kP11, kA9B),
    Fixed(0x9E, kP11, kA9B),
    Fixed(0x9F, kP11, kA9F),
    Fixed(0xA0, kP1x8, kNone),
    Fixed(0xA1, kP1122, kNone),
    Fixed(0xA2, kP1x7, kNone),
    Fixed(0xA3, kP122, kNone),
    Fixed(0xA4, kP2, kNone),
    Fixed(0xA5, kP4, kNone),
    Fixed(0xA6, kP2, kNone),
    Fixed(0xA7, kP, kNone),
    Fixed(0xA8, kP, kNone),
    Fixed(0xA9, kP, kNone),
    Fixed(0xAA, kP, kNone),
    Fixed(0xAB, kP, kAAB),
    Fixed(0xAC, kP, kNone),
    Fixed(0xAD, kP, kAAD),
    Fixed(0xAE, kP, kAAE),
    Fixed(0xAF, kP, kNone),
    Fixed(0xB0, kP, kA12),
    Fixed(0xB1, kP, kAB1),
    Fixed(0xB2, kP, kNone),
    Own(0xB3, kP, kNone, AnswerRule::kWholeData),
    Fixed(0xB4, kP2, kAB4),
    Fixed(0xB5, kP4, kAB4),
    Fixed(0xB6, kP1x8, kAB4),
    Fixed(0xB7, kP1122, kAB4),
    Fixed(0xB8, kP1x7, kAB4),
    Fixed(0xB9, kP122, kAB4),
    Fixed(0xBA, kP2, kAB4),
    Fixed(0xBB, kP, kAB4),
    Fixed(0xBC, kP1, kNone),
    Fixed(0xC0, kP1_40, kA12),
    Fixed(0xC1, kP11, kA12),
    Fixed(0xC2, kP5, kA12),
    Own(0xFC, kNone, kAFC, AnswerRule::kDeviceType),
    Fixed(0xFD, kP, kA12),
};

// Comparing neighbours is enough, since a strictly rising list cannot repeat a code. The >=
// refuses both 0x20 before 0x1F and 0x12 given twice.
constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kLayouts); ++i)
    if (kLayouts[i - 1].code >= kLayouts[i].code) return false;
  return true;
}
static_assert(Sorted(), "layouts must be sorted by code, each code once");

}  // namespace

// A code without an entry, such as 0x04, gives null, which callers must test for. Otherwise the
// pointer leads into the constant table: it stays valid for the whole run and must not be freed.
const FrameLayout* FindLayout(std::uint8_t code) {
  for (const FrameLayout& layout : kLayouts)
    if (layout.code == code) return &layout;
  return nullptr;
}

// The sum is kept in an int because the start value 0 is one; in a byte it would wrap past 255.
// kPDiscount gives 4 + 5 + 4 + 40 = 53, and an empty list gives 0. The code and error bytes are
// not in the lists, so callers must add them.
int FieldsSize(std::span<const std::uint8_t> fields) {
  return std::accumulate(fields.begin(), fields.end(), 0);
}

}  // namespace frsim
