/*
 * Converts text between UTF-8, code page 866 and wide screen characters. Literals go through a
 * Converter made for each call. Screen text and typed characters use one shared Table instead,
 * built through iconv on first use, which also covers the control bytes that are shown as glyphs.
 */
#include "shell/text866.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

namespace galmin::shell {
namespace {

// What a PC screen shows for bytes 0x00..0x1F; 0x7F is the house.
constexpr std::array<wchar_t, 32> kControlGlyphs{
    L' ',      L'\u263A', L'\u263B', L'\u2665', L'\u2666', L'\u2663', L'\u2660', L'\u2022',
    L'\u25D8', L'\u25CB', L'\u25D9', L'\u2642', L'\u2640', L'\u266A', L'\u266B', L'\u263C',
    L'\u25BA', L'\u25C4', L'\u2195', L'\u203C', L'\u00B6', L'\u00A7', L'\u25AC', L'\u21A8',
    L'\u2191', L'\u2193', L'\u2192', L'\u2190', L'\u221F', L'\u2194', L'\u25B2', L'\u25BC'};
constexpr wchar_t kHouse = L'\u2302';

// Owns the iconv descriptor. Copying is deleted because two owners would close it twice.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in` whole; an input unit that cannot be converted is skipped
  // and `substitute` is written in its place.
  std::string Run(std::string_view in, std::size_t unit, std::string_view substitute) {
    std::string out;
    if (!ok()) return std::string(in.size() / unit, '?');
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    std::array<char, 256> buffer{};
    while (left > 0) {
      char* dst = buffer.data();
      std::size_t room = buffer.size();
      const std::size_t done = ::iconv(cd_, &src, &left, &dst, &room);
      // Output is kept before the result is checked, since iconv may have converted part of the
      // input before it stopped.
      out.append(buffer.data(), static_cast<std::size_t>(dst - buffer.data()));
      if (done != static_cast<std::size_t>(-1)) break;
      // Only the buffer was full. iconv has already moved src and left past what it converted, so
      // the next round goes on from there.
      if (errno == E2BIG) continue;
      // EILSEQ, or EINVAL for a cut sequence: one unit is lost, visibly.
      const std::size_t skip = std::min(unit, left);
      src += skip;
      left -= skip;
      out += substitute;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// The screen character of every 866 byte, asked of iconv once.
struct Table {
  std::array<wchar_t, 256> screen{};
  std::map<wchar_t, char> byte;

  Table() {
    Converter converter("WCHAR_T", "CP866");
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      wchar_t w = L'?';
      if (b < 0x20) {
        w = kControlGlyphs[static_cast<std::size_t>(b)];
      } else if (b == 0x7F) {
        w = kHouse;
      } else {
        const std::string wide = converter.Run(std::string_view(&c, 1), 1, "");
        // Anything but exactly one wide character leaves the '?' set above.
        if (wide.size() == sizeof(wchar_t)) w = *reinterpret_cast<const wchar_t*>(wide.data());
      }
      screen[static_cast<std::size_t>(b)] = w;
      // Byte 0 is shown as a blank and would claim the blank's entry before 0x20, so a typed space
      // would become a zero byte. emplace keeps the first byte stored for a character, so '?'
      // stays 0x3F even if a later byte falls back to it.
      if (b != 0) byte.emplace(w, c);
    }
  }
};

const Table& Cp866Table() {
  static const Table table;
  return table;
}

}  // namespace

std::string Cp866(std::string_view utf8) {
  Converter converter("CP866", "UTF-8");
  return converter.Run(utf8, 1, "?");
}

std::wstring Utf8ToScreen(std::string_view utf8) {
  Converter converter("WCHAR_T", "UTF-8");
  // The substitute is the raw bytes of one wide '?', which keeps the output a whole number of
  // wchar_t for the division and copy below.
  const std::string wide = converter.Run(utf8, 1, std::string_view(reinterpret_cast<const char*>(L"?"), sizeof(wchar_t)));
  std::wstring out(wide.size() / sizeof(wchar_t), L'\0');
  std::memcpy(out.data(), wide.data(), out.size() * sizeof(wchar_t));
  return out;
}

std::wstring ToScreen(std::string_view cp866) {
  const Table& table = Cp866Table();
  std::wstring out;
  out.reserve(cp866.size());
  // The cast matters where char is signed: bytes from 0x80 up would otherwise index before the
  // table.
  for (const char c : cp866) out += table.screen[static_cast<unsigned char>(c)];
  return out;
}

std::optional<char> TypedTo866(wchar_t c) {
  const Table& table = Cp866Table();
  const auto found = table.byte.find(c);
  if (found == table.byte.end()) return std::nullopt;
  return found->second;
}

// Gives one byte for each character, so lengths and positions carry over. Text from ToScreen comes
// back unchanged except byte 0, which returns as a space.
std::string FromScreen(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) out += TypedTo866(c).value_or('?');
  return out;
}

}  // namespace galmin::shell
