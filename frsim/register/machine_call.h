// One command being executed: its parameter fields by number (1 = the first
// field of the layout) and the answer being built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "register/layouts.h"
#include "register/machine.h"

namespace frsim {

class Machine::Call {
 public:
  // `params` holds at least the layout's fields (a short text tail padded with zeros).
  Call(const FrameLayout& layout, std::vector<std::uint8_t> params) : layout_(layout), params_(std::move(params)) {
    int offset = 0;
    for (const std::uint8_t size : layout.params) {
      offsets_.push_back(offset);
      offset += size;
    }
    offsets_.push_back(offset);
    answer.push_back(layout.code);
    answer.push_back(0);
  }

  std::span<const std::uint8_t> Bytes(int field) const {
    const auto i = static_cast<std::size_t>(field - 1);
    return std::span(params_).subspan(static_cast<std::size_t>(offsets_[i]), layout_.params[i]);
  }
  std::uint64_t U(int field) const {
    std::uint64_t value = 0;
    const auto bytes = Bytes(field);
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
  }
  int Byte(int field) const { return static_cast<int>(U(field)); }
  // A field's text up to its first zero byte, in code page 1251.
  std::string Text(int field) const {
    const auto bytes = Bytes(field);
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
  }
  // Bytes after the layout's fields (the value of 0x1E).
  std::span<const std::uint8_t> Tail() const {
    return std::span(params_).subspan(static_cast<std::size_t>(offsets_.back()));
  }

  void Put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) answer.push_back(static_cast<std::uint8_t>(i < 8 ? (value >> (8 * i)) & 0xFF : 0));
  }
  void PutBytes(std::string_view bytes, int size) {
    for (int i = 0; i < size; ++i)
      answer.push_back(static_cast<std::size_t>(i) < bytes.size() ? static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]) : 0);
  }
  // A total of a 6-byte field; one that does not fit is sent as all 0xFF.
  void PutTotal6(std::int64_t value) {
    if (value < 0 || value > 0xFFFFFFFFFFFFLL)
      Put(0xFFFFFFFFFFFFULL, 6);
    else
      Put(static_cast<std::uint64_t>(value), 6);
  }

  std::vector<std::uint8_t> answer;
  std::uint8_t oper = 0;

 private:
  const FrameLayout& layout_;
  std::vector<std::uint8_t> params_;
  std::vector<int> offsets_;
};

}  // namespace frsim
