// The device's command set as the driver knows it: the frame length of every
// command code (`Len`), the field sizes of every parameter and answer layout,
// the pieces of the status, totals and device-type answers, and `FieldSize`,
// the table field size remembered from the last field-structure answer.
//
// A layout lists field sizes in frame order. Sizes 1 to 8 are little-endian
// integers, 9 and more are zero-padded text; parameter fields start at
// position 3 of the frame and answer fields at position 4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace kaldo::translate {

using Layout = std::span<const std::uint8_t>;

inline constexpr int kFirstParamPosition = 3;
inline constexpr int kFirstAnswerPosition = 4;
// `Len` mark of a frame whose length is known only at run time (or not at all).
inline constexpr std::uint8_t kLenAtRunTime = 255;
// The write-a-table-field command, whose last field takes `FieldSize` bytes.
inline constexpr std::uint8_t kWriteTableField = 0x1E;
// A 0x1E frame is its four fixed fields plus the value: 9 + `FieldSize`,
// which a one-byte length holds only up to this size.
inline constexpr std::uint8_t kMaxFramedFieldSize = 246;

namespace detail {
template <std::size_t N>
constexpr std::array<std::uint8_t, N> Repeat(std::uint8_t size) {
  std::array<std::uint8_t, N> out{};
  out.fill(size);
  return out;
}
template <std::size_t A, std::size_t B>
constexpr std::array<std::uint8_t, A + B> Join(const std::array<std::uint8_t, A>& a,
                                               const std::array<std::uint8_t, B>& b) {
  std::array<std::uint8_t, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}
}  // namespace detail

// Parameter layouts.
inline constexpr std::array<std::uint8_t, 2> Command_01_{4, 1};
inline constexpr std::array<std::uint8_t, 1> Command_02_{4};
inline constexpr std::array<std::uint8_t, 3> Command_12{4, 1, 20};
inline constexpr std::array<std::uint8_t, 4> Command_14_{4, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 3> Command_17_{4, 1, 40};
inline constexpr std::array<std::uint8_t, 3> Command_18{4, 30, 2};
inline constexpr std::array<std::uint8_t, 2> Command_1C_{4, 5};
// Followed by one field of `FieldSize` bytes.
inline constexpr std::array<std::uint8_t, 4> Command_1E1{4, 1, 2, 1};
inline constexpr std::array<std::uint8_t, 4> Command_1F{4, 1, 2, 1};
inline constexpr std::array<std::uint8_t, 3> Command_29_{4, 1, 1};
inline constexpr std::array<std::uint8_t, 2> Command_60{4, 4};
inline constexpr std::array<std::uint8_t, 4> Command_65{4, 4, 5, 6};
inline constexpr std::array<std::uint8_t, 8> Command_66_{4, 1, 1, 1, 1, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 4> Command_67_{4, 1, 2, 2};
inline constexpr std::array<std::uint8_t, 9> Command_80_{4, 5, 5, 1, 1, 1, 1, 1, 40};
inline constexpr std::array<std::uint8_t, 11> Command_85{4, 5, 5, 5, 5, 2, 1, 1, 1, 1, 40};
inline constexpr std::array<std::uint8_t, 7> Command_86_{4, 5, 1, 1, 1, 1, 40};
inline constexpr std::array<std::uint8_t, 11> Command_90_{4, 1, 1, 4, 1, 5, 1, 1, 1, 1, 40};
inline constexpr std::array<std::uint8_t, 9> Command_92_{4, 1, 1, 1, 1, 1, 1, 1, 40};
inline constexpr std::array<std::uint8_t, 4> Command_93{4, 1, 1, 4};
inline constexpr std::array<std::uint8_t, 4> Command_94{4, 1, 1, 5};
inline constexpr std::array<std::uint8_t, 5> Command_9A{4, 1, 1, 3, 3};
inline constexpr std::array<std::uint8_t, 9> Command_A0{4, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 5> Command_A1{4, 1, 1, 2, 2};
inline constexpr std::array<std::uint8_t, 2> Command_A4_{4, 2};
inline constexpr std::array<std::uint8_t, 2> Command_A5{4, 4};

// Answer layouts.
inline constexpr std::array<std::uint8_t, 1> Answer_01{2};
inline constexpr auto Answer_02 = detail::Join(std::array<std::uint8_t, 2>{1, 2}, detail::Repeat<32>(1));
inline constexpr std::array<std::uint8_t, 1> Answer_12_{1};
inline constexpr std::array<std::uint8_t, 2> Answer_15{1, 1};
inline constexpr std::array<std::uint8_t, 2> Answer_18_{1, 2};
inline constexpr std::array<std::uint8_t, 2> Answer_1A{1, 6};
inline constexpr std::array<std::uint8_t, 3> Answer_2D{40, 2, 1};
inline constexpr std::array<std::uint8_t, 5> Answer_63{1, 1, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 8> Answer_64_{1, 1, 1, 1, 1, 1, 2, 2};
inline constexpr std::array<std::uint8_t, 6> Answer_65{1, 1, 2, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 7> Answer_69{4, 5, 6, 2, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 2> Answer_85_{1, 5};
inline constexpr std::array<std::uint8_t, 3> Answer_90_{1, 4, 5};
inline constexpr std::array<std::uint8_t, 2> Answer_9B_{1, 4};
inline constexpr std::array<std::uint8_t, 10> Answer_9F{1, 4, 4, 5, 5, 3, 3, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 1> Answer_AB{5};
inline constexpr std::array<std::uint8_t, 9> Answer_AD{5, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 5> Answer_AE{2, 6, 6, 6, 6};
inline constexpr std::array<std::uint8_t, 1> Answer_B1{18};
inline constexpr std::array<std::uint8_t, 1> Answer_B4{16};

// Pieces of the answers decoded by rules of their own, each with its start.
inline constexpr std::array<std::uint8_t, 10> Answer_111{2, 1, 1, 1, 1, 2, 2, 1, 1, 1};
inline constexpr int kAnswer111Start = 7;
inline constexpr std::array<std::uint8_t, 11> Answer_112{2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr int kAnswer112Start = 22;
inline constexpr std::array<std::uint8_t, 4> Answer_113{2, 2, 1, 1};
inline constexpr int kAnswer113Start = 38;
inline constexpr std::array<std::uint8_t, 2> Answer_621{1, 8};
inline constexpr int kAnswer621Start = 4;
inline constexpr auto Answer_FC1 = detail::Repeat<6>(1);
inline constexpr int kAnswerFC1Start = 4;

// A run of command codes, `first` to `last` inclusive.
struct CodeRange {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  constexpr CodeRange() = default;
  constexpr CodeRange(std::uint8_t one) : first(one), last(one) {}  // a single code reads as itself
  constexpr CodeRange(std::uint8_t from, std::uint8_t to) : first(from), last(to) {}
};

// The codes a table row applies to, written as in the tables above.
class CodeSet {
 public:
  static constexpr std::size_t kCapacity = 24;
  constexpr CodeSet(std::initializer_list<CodeRange> ranges) {
    for (const CodeRange& r : ranges) {
      if (count_ == kCapacity) throw "CodeSet: too many ranges";  // a compile-time error
      ranges_[count_++] = r;
    }
  }
  constexpr std::span<const CodeRange> Ranges() const { return {ranges_.data(), count_}; }
  constexpr bool Contains(std::uint8_t code) const {
    for (const CodeRange& r : Ranges()) {
      if (code >= r.first && code <= r.last) return true;
    }
    return false;
  }

 private:
  std::array<CodeRange, kCapacity> ranges_{};
  std::size_t count_ = 0;
};

struct ParamLayoutRow {
  Layout sizes;
  std::uint8_t len;  // the `Len` of every code of the row
  CodeSet codes;
};

// Frame length 1 + the sum of the sizes, but for 0x1E (set at run time) and
// 0x91, whose last four text bytes are packed and never sent.
inline constexpr ParamLayoutRow kParamLayouts[] = {
    {Command_01_, 6, {0x01, 0x15, 0x19, 0x1A, 0x1B, 0x20, 0x25, 0x28, 0x2D, 0x62, 0x69, 0xBC}},
    {Command_02_, 5, {0x02, 0x03, 0x11, 0x13, 0x24, 0x27, 0x2A, 0x2B, 0x2C, {0x40, 0x43}, 0x63, 0x64, 0x68,
                      0x88, 0x89, 0x99, {0xA7, 0xB3}, 0xBB}},
    {Command_12, 26, {0x12}},
    {Command_14_, 8, {0x14, 0x21, 0x22, 0x23}},
    {Command_17_, 46, {0x17, 0xC0}},
    {Command_18, 37, {0x18}},
    {Command_1C_, 10, {0x50, 0x51, 0xC2}},
    {Command_1E1, kLenAtRunTime, {0x1E}},
    {Command_1F, 9, {0x1F}},
    {Command_29_, 7, {0x29, 0x2E, 0x96, 0x97, 0x98, 0x9B, 0x9E, 0x9F, 0xC1}},
    {Command_60, 9, {0x60, 0xB5}},
    {Command_65, 20, {0x65}},
    {Command_66_, 12, {0x66, 0xA2, 0xB8}},
    {Command_67_, 10, {0x67, 0xA3, 0xB9}},
    {Command_80_, 60, {{0x80, 0x84}}},
    {Command_85, 71, {0x85}},
    {Command_86_, 54, {0x86, 0x87, 0x8A, 0x8B}},
    {Command_90_, 61, {0x90}},
    {Command_90_, 57, {0x91}},
    {Command_92_, 52, {0x92, 0x95}},
    {Command_93, 11, {0x93}},
    {Command_94, 12, {0x94}},
    {Command_9A, 13, {0x9A}},
    {Command_A0, 13, {0xA0, 0xB6}},
    {Command_A1, 11, {0xA1, 0xB7}},
    {Command_A4_, 7, {0xA4, 0xA6, 0xB4, 0xBA}},
    {Command_A5, 9, {0xA5}},
};

struct BareFrameRow {
  std::uint8_t len;
  CodeSet codes;
};

// Codes with a length but no parameters: the code alone, or no frame at all.
inline constexpr BareFrameRow kBareFrames[] = {
    {1, {0x16, 0x61, 0xFC}},
    {kLenAtRunTime, {0x70, 0x71, 0xFD}},
};

struct AnswerLayoutRow {
  Layout sizes;
  CodeSet codes;
};

inline constexpr AnswerLayoutRow kAnswerLayouts[] = {
    {Answer_01, {0x01}},
    {Answer_02, {0x02}},
    {Answer_12_, {0x12, 0x13, 0x17, 0x19, 0x25, {0x28, 0x2C}, 0x71, {0x80, 0x84}, 0x86, 0x87, 0x88, 0x8A, 0x8B,
                  {0x95, 0x9A}, 0xB0, 0xC0, 0xC1, 0xC2, 0xFD}},
    {Answer_15, {0x15}},
    {Answer_18_, {0x18, 0x1B, {0x40, 0x43}, 0x50, 0x51, 0x70}},
    {Answer_1A, {0x1A}},
    {Answer_2D, {0x2D}},
    {Answer_63, {0x63}},
    {Answer_64_, {0x64, 0x66, 0x67}},
    {Answer_65, {0x65}},
    {Answer_69, {0x69}},
    {Answer_85_, {0x85, 0x89}},
    {Answer_90_, {{0x90, 0x94}}},
    {Answer_9B_, {0x9B, 0x9E}},
    {Answer_9F, {0x9F}},
    {Answer_AB, {0xAB}},
    {Answer_AD, {0xAD}},
    {Answer_AE, {0xAE}},
    {Answer_B1, {0xB1}},
    {Answer_B4, {{0xB4, 0xBB}}},
};

// Answers decoded by rules of their own instead of one layout.
inline constexpr CodeSet kOwnAnswerRules{0x11, 0x1F, 0x2E, 0x62, 0xB3, 0xFC};

namespace detail {
using CodeTable = std::array<Layout, 256>;

template <typename Row>
constexpr CodeTable BuildLayoutTable(std::span<const Row> rows) {
  CodeTable table{};
  std::array<bool, 256> seen{};
  for (const Row& row : rows) {
    for (const CodeRange& r : row.codes.Ranges()) {
      for (int code = r.first; code <= r.last; ++code) {
        if (seen[static_cast<std::size_t>(code)]) throw "a command code is in two layout rows";
        seen[static_cast<std::size_t>(code)] = true;
        table[static_cast<std::size_t>(code)] = row.sizes;
      }
    }
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> BuildLen() {
  std::array<std::uint8_t, 256> len{};
  auto mark = [&len](const CodeSet& codes, std::uint8_t value) {
    for (const CodeRange& r : codes.Ranges()) {
      for (int code = r.first; code <= r.last; ++code) {
        if (len[static_cast<std::size_t>(code)] != 0) throw "a command code has two lengths";
        len[static_cast<std::size_t>(code)] = value;
      }
    }
  };
  for (const ParamLayoutRow& row : kParamLayouts) mark(row.codes, row.len);
  for (const BareFrameRow& row : kBareFrames) mark(row.codes, row.len);
  return len;
}
}  // namespace detail

// The length byte of the command frame of every code: 0 when the driver has no
// frame for it, `kLenAtRunTime` for 0x1E and for the codes without a frame.
inline constexpr std::array<std::uint8_t, 256> Len = detail::BuildLen();

inline constexpr detail::CodeTable kParamLayoutOf =
    detail::BuildLayoutTable<ParamLayoutRow>(std::span<const ParamLayoutRow>(kParamLayouts));
inline constexpr detail::CodeTable kAnswerLayoutOf =
    detail::BuildLayoutTable<AnswerLayoutRow>(std::span<const AnswerLayoutRow>(kAnswerLayouts));

// The parameter layout of `command`; empty when it has none (0x1E gives its
// four fixed fields only).
constexpr Layout ParamLayout(std::uint8_t command) { return kParamLayoutOf[command]; }
// The answer layout of `command`; empty for the own rules and for codes whose
// answer carries nothing beyond the error code.
constexpr Layout AnswerLayout(std::uint8_t command) { return kAnswerLayoutOf[command]; }

constexpr bool HasOwnAnswerRule(std::uint8_t command) { return kOwnAnswerRules.Contains(command); }

constexpr int SumOfSizes(Layout sizes) {
  int sum = 0;
  for (std::uint8_t size : sizes) sum += size;
  return sum;
}

// The size of a device table field as last reported by an answer to 0x2E:
// the value field of 0x1E and the answer field of 0x1F. 0 until the first
// such answer; one value for the whole driver, kept across all calls (calls
// are executed one at a time, so it needs no lock of its own).
extern std::uint8_t FieldSize;

// Whether a command frame can be built for `command` with the current
// `FieldSize`. False for 0x70, 0x71 and 0xFD, which have no frame, and for
// 0x1E while `FieldSize` is above 246 (9 + `FieldSize` does not fit the
// length byte). Command execution must not send such a command: it reports
// result 1 with an empty result string instead. True for every other code,
// a code with `Len` 0 included (its frame is the length byte 0 alone).
bool CanFrame(std::uint8_t command);

}  // namespace kaldo::translate
