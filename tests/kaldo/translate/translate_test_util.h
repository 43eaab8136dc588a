// Fixtures for the translation tests: frames written as hex text, and texts
// written in UTF-8 and turned into the code pages the driver handles.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "translate/data_array.h"
#include "translate/layouts.h"

namespace kaldo::translate::testing {

// Gives `FieldSize` back its value after each test that changes it.
class FieldSizeRestored : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FieldSize; }
  void TearDown() override { FieldSize = saved_; }

 private:
  std::uint8_t saved_ = 0;
};

// "06 01 1E 00*3" -> bytes; "XX*N" repeats XX N times.
inline std::vector<std::uint8_t> Bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in{std::string(hex)};
  std::string item;
  while (in >> item) {
    const auto star = item.find('*');
    const auto value = static_cast<std::uint8_t>(std::stoi(item.substr(0, star), nullptr, 16));
    const int count = star == std::string::npos ? 1 : std::stoi(item.substr(star + 1));
    out.insert(out.end(), static_cast<std::size_t>(count), value);
  }
  return out;
}

inline std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::string HexOf(std::string_view text) {
  return HexOf(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Positions `first` to `last` of a frame.
inline std::vector<std::uint8_t> Positions(const DataArrayType& data, int first, int last) {
  std::vector<std::uint8_t> out;
  for (int p = first; p <= last; ++p) out.push_back(data.Get(p));
  return out;
}

// A frame holding `bytes` from position 1; every other position 0.
inline DataArrayType Frame(const std::vector<std::uint8_t>& bytes) {
  DataArrayType data;
  for (std::size_t i = 0; i < bytes.size(); ++i) data.Set(static_cast<int>(i) + 1, bytes[i]);
  return data;
}

// Converts text between character sets with the system's converter, a reading
// of the code pages independent of the driver's own tables.
inline std::string Iconv(std::string_view text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter");
  std::string in(text);
  std::string out(in.size() * 4 + 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("text not convertible");
  out.resize(out.size() - outLeft);
  return out;
}

inline std::string Cp866(std::string_view utf8) { return Iconv(utf8, "UTF-8", "CP866"); }
inline std::string Cp1251(std::string_view utf8) { return Iconv(utf8, "UTF-8", "CP1251"); }

}  // namespace kaldo::translate::testing
