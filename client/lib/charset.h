// Texts between another charset (the locale's, UTF-8) and code page 866, through iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kaldo_client {

// The locale's charset; UTF-8 where the locale cannot hold Cyrillic (C, POSIX).
std::string LocaleCharset();

// Nothing when a character has no 866 form or the text is not valid in `charset`:
// what the user typed is sent as typed or not at all.
std::optional<std::string> ToCp866(std::string_view text, const std::string& charset);

// A character that `charset` lacks becomes "?", so a result is never cut short.
std::string FromCp866(std::string_view cp866, const std::string& charset);

}  // namespace kaldo_client
