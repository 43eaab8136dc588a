// Money and quantities as the documents carry them: decimal strings read into
// exact integers of their smallest unit (kopecks, thousandths), never through
// binary floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo::documents {

// "123.45" with at most `decimals` digits after the point, as an integer of
// 10^-decimals units (12345). Digits only, one optional point with at least
// one digit on each side, an optional leading '-' when `negative` is allowed;
// nothing else (no blanks, signs, exponents): else nullopt. A value of more
// than 18 digits (leading zeros aside) is read as the largest int64_t (its
// negative), more than any field of the register holds.
std::optional<std::int64_t> ParseDecimal(std::string_view text, int decimals, bool negative = false);

// The units as a decimal string with exactly `decimals` digits after the point.
std::string FormatDecimal(std::int64_t units, int decimals);

}  // namespace kaldo::documents
