// Code page 866 is the program's text inside; the terminal edge speaks
// Unicode. Conversions go through iconv. Bytes below 0x20 and 0x7F, which a
// register may put into a field, are shown as the glyphs a PC screen shows
// for them, never sent to the terminal as control codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace galmin::shell {

// A UTF-8 literal of the source as 866 bytes; a character without an 866
// form becomes '?'.
std::string Cp866(std::string_view utf8);

// A UTF-8 literal of the source as screen text, whatever the locale.
std::wstring Utf8ToScreen(std::string_view utf8);

// 866 bytes as screen text, and back (the glyphs of control bytes included).
std::wstring ToScreen(std::string_view cp866);
std::string FromScreen(std::wstring_view text);
// The 866 byte of one typed character; nothing when it has none.
std::optional<char> TypedTo866(wchar_t c);

}  // namespace galmin::shell
