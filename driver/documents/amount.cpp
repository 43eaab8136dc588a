/*
 * Converts between decimal text and whole numbers of the smallest unit, digit by digit.
 * ParseDecimal() checks the whole shape before it computes, and FormatDecimal() writes the units
 * back with a fixed number of decimals.
 */
#include "documents/amount.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kaldo::documents {

std::optional<std::int64_t> ParseDecimal(std::string_view text, int decimals, bool negative) {
  bool minus = false;
  if (negative && !text.empty() && text.front() == '-') {
    minus = true;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Refuses "", ".5" and "5."; a second point fails the digit test below.
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
  if (fraction.size() > static_cast<std::size_t>(decimals)) return std::nullopt;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // Eighteen digits always fit in int64_t, so the sums below cannot overflow. With 2 decimals, 17
  // significant whole digits already give the limit value.
  if (whole.size() + static_cast<std::size_t>(decimals) > 18) {
    const std::int64_t beyond = std::numeric_limits<std::int64_t>::max();
    return minus ? -beyond : beyond;
  }
  std::int64_t units = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  // Missing decimals count as zeros: "1.5" with 2 decimals goes 1, 15, 150.
  for (int i = 0; i < decimals; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    char c = at < fraction.size() ? fraction[at] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    units = units * 10 + (c - '0');
  }
  return minus ? -units : units;
}

std::string FormatDecimal(std::int64_t units, int decimals) {
  const bool minus = units < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
  std::string digits = std::to_string(minus ? -static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units));
  if (decimals > 0) {
    const auto width = static_cast<std::size_t>(decimals);
    // Leaves at least one digit before the point: 5 with 2 decimals becomes "005", then "0.05".
    if (digits.size() <= width) digits.insert(0, width + 1 - digits.size(), '0');
    digits.insert(digits.size() - width, 1, '.');
  }
  return minus ? "-" + digits : digits;
}

}  // namespace kaldo::documents
