/*
 * Converts text between UTF-8 and code page 1251 and lays out sums, quantities and lines for
 * paper. Both directions of conversion go through Convert, while the layout functions measure with
 * Width and cut with Head, so they count characters rather than bytes and don't split a UTF-8
 * sequence. Labelled builds its one-line form and its value lines with Columns, and both number
 * formats pad a fraction with Digits. No state is kept between calls.
 */
#include "register/text.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace frsim {
namespace {

// One conversion with iconv, character by character on failure so that one
// unmappable character costs only itself.
std::string Convert(std::string_view input, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(input);
  std::string out;
  std::vector<char> buffer(16);
  std::size_t pos = 0;
  while (pos < input.size()) {
    // Take one whole character of the source: a 1251 byte, or one UTF-8 sequence.
    std::size_t len = 1;
    if (std::string_view(from) == "UTF-8") {
      const auto lead = static_cast<unsigned char>(input[pos]);
      len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // A sequence cut off by the end of the input is clipped, so iconv finds it incomplete and it
      // costs one '?'.
      if (pos + len > input.size()) len = input.size() - pos;
    }
    char* in_ptr = const_cast<char*>(input.data() + pos);
    std::size_t in_left = len;
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    // Puts the descriptor back in its initial state, so a failure on one character can't affect
    // the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
      out += '?';
    else
      out.append(buffer.data(), static_cast<std::size_t>(out_ptr - buffer.data()));
    pos += len;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ToDevice(std::string_view utf8) { return Convert(utf8, "CP1251", "UTF-8"); }
std::string ToUtf8(std::string_view cp1251) { return Convert(cp1251, "UTF-8", "CP1251"); }

std::string UntilZero(std::string_view bytes) {
  const auto end = bytes.find('\0');
  return std::string(bytes.substr(0, end));
}

std::string FormatMoney(std::int64_t value, int decimals) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the lowest int64 value defined, where -value would
  // overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string text;
  if (decimals == 2) {
    // -1205 gives 12 and 5, and Digits turns the 5 into 05: -12.05.
    text = std::to_string(magnitude / 100) + "." + Digits(magnitude % 100, 2);
  } else {
    text = std::to_string(magnitude);
  }
  return negative ? "-" + text : text;
}

std::string FormatQuantity(std::int64_t thousandths) {
  const std::uint64_t magnitude =
      thousandths < 0 ? 0 - static_cast<std::uint64_t>(thousandths) : static_cast<std::uint64_t>(thousandths);
  // The sign is taken from the value, since a whole part of 0 can't carry it: -5 gives -0.005.
  return (thousandths < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." + Digits(magnitude % 1000, 3);
}

int Width(std::string_view utf8) {
  int count = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

namespace {
// The first `count` characters of a UTF-8 text.
std::string_view Head(std::string_view utf8, int count) {
  int seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the character after the last wanted one, so count 0 gives an
      // empty view.
      if (seen == count) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}
}  // namespace

std::string Columns(std::string_view left, std::string_view right, int width) {
  const int right_width = Width(right);
  const int room = width - right_width - (right_width > 0 ? 1 : 0);
  // A negative room is raised to 0, because Head never meets a negative count and would return the
  // whole left text. With width 10 and a right text of 4, room is 5.
  std::string line(Head(left, room < 0 ? 0 : room));
  const int gap = width - Width(line) - right_width;
  // A blank parts the two texts; a right text alone fills the line to its edge.
  line.append(static_cast<std::size_t>(gap > 0 ? gap : (right_width > 0 && !line.empty() ? 1 : 0)), ' ');
  line.append(right);
  return line;
}

std::vector<std::string> Labelled(std::string_view label, std::string_view value, int width) {
  const bool alone = Width(label) == 0 && Width(value) <= width;
  if (alone || Width(label) + 1 + Width(value) <= width) return {Columns(label, value, width)};
  std::vector<std::string> lines;
  // Needs a width of at least 1, so that each pass takes something off the label.
  for (std::string_view rest = label; !rest.empty();) {
    const std::string head(Head(rest, width));
    lines.push_back(head);
    rest.remove_prefix(head.size());
  }
  // A value wider than the line fills its lines from the end, so that the
  // last line holds its last digits whole (the kopecks with the rubles).
  std::vector<std::string> tail;
  for (std::string_view rest = value; !rest.empty();) {
    // Leaves all but the last `width` characters for later passes: 25 digits at width 10 give
    // pieces of 10, 10 and 5, taken from the end.
    const int keep = std::max(Width(rest) - width, 0);
    const std::string_view head = Head(rest, keep);
    tail.push_back(Columns("", rest.substr(head.size()), width));
    rest = head;
  }
  lines.insert(lines.end(), tail.rbegin(), tail.rend());
  return lines;
}

std::string Centered(std::string_view text, int width) {
  std::string cut(Head(text, width));
  // An odd remainder rounds down and nothing is added after the text: 5 characters in 10 get 2
  // blanks before them.
  const int pad = (width - Width(cut)) / 2;
  return std::string(static_cast<std::size_t>(pad), ' ') + cut;
}

std::string Wide(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool last_byte_of_char = i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80;
    if (last_byte_of_char && i + 1 < text.size()) out += ' ';
  }
  return out;
}

std::string Digits(std::uint64_t value, int count) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < count) text.insert(0, static_cast<std::size_t>(count) - text.size(), '0');
  return text;
}

}  // namespace frsim
