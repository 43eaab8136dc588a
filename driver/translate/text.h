// Text routines shared by packing and unpacking: the 255-character cap of the
// driver's strings and byte-for-byte code page recoding tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kaldo::translate {

// Parameter strings, result strings and their fields hold at most this many characters.
inline constexpr std::size_t kMaxStringLength = 255;

// Bytes `first` to `last` become `to` onward; every other byte stays as it is.
struct RecodeRow {
  std::uint8_t first;
  std::uint8_t last;
  std::uint8_t to;
};

using RecodeTable = std::array<std::uint8_t, 256>;

constexpr RecodeTable BuildRecodeTable(std::span<const RecodeRow> rows) {
  RecodeTable table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<std::uint8_t>(b);
  for (const RecodeRow& row : rows) {
    for (int b = row.first; b <= row.last; ++b) {
      table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(row.to + (b - row.first));
    }
  }
  return table;
}

inline std::string Recode(std::string_view s, const RecodeTable& table) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
  return out;
}

}  // namespace kaldo::translate
