// The frame layouts as the register reads them: for every command code the
// sizes of its parameter fields and how its answer is built. A field of 1 to 8
// bytes is a little-endian number, a larger one text in code page 1251.
#pragma once

#include <cstdint>
#include <span>

namespace frsim {

enum class AnswerRule : std::uint8_t {
  kFixed,        // exactly the answer fields below
  kStatus,       // 0x11: 46 bytes of device status
  kTableValue,   // 0x1F: one field of the table field's own size
  kFieldStruct,  // 0x2E: name 40, type, size, minimum and maximum of that size
  kWholeData,    // 0xB3: one text field of the data's own length
  kDeviceType,   // 0xFC: six numbers, then the device name
};

struct FrameLayout {
  std::uint8_t code;
  std::span<const std::uint8_t> params;  // first field: the password where there is one
  std::span<const std::uint8_t> answer;  // fields after the error code (kFixed and the fixed head of others)
  AnswerRule rule;
  bool value_tail;  // 0x1E: one more parameter field sized by the addressed table field
};

// Null for a code the register does not know.
const FrameLayout* FindLayout(std::uint8_t code);

int FieldsSize(std::span<const std::uint8_t> fields);

// Text fields are those of 9 bytes or more.
constexpr bool IsTextField(int size) { return size >= 9; }

}  // namespace frsim
