// The frame buffer shared by a command and its answer: positions 1..256,
// enough for every frame a one-byte length can describe. Reads outside the
// buffer give 0 and writes outside it are dropped, so no layout and no device
// answer can reach memory beyond it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace kaldo::translate {

inline constexpr int kFramePositions = 256;

class DataArrayType {
 public:
  std::uint8_t Get(int position) const {
    return InRange(position) ? bytes_[static_cast<std::size_t>(position - 1)] : 0;
  }
  void Set(int position, std::uint8_t value) {
    if (InRange(position)) bytes_[static_cast<std::size_t>(position - 1)] = value;
  }
  // Zero every position from `first` to the end (answer bytes never received).
  void ClearFrom(int first) {
    if (first <= kFramePositions) std::fill(bytes_.begin() + (first < 1 ? 0 : first - 1), bytes_.end(), 0);
  }
  void Clear() { bytes_.fill(0); }
  static constexpr bool InRange(int position) { return position >= 1 && position <= kFramePositions; }

 private:
  std::array<std::uint8_t, kFramePositions> bytes_{};
};

}  // namespace kaldo::translate
