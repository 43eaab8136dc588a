// Russian texts in the source are UTF-8; everything the driver stores or
// writes is code page 866. Cp866 turns a UTF-8 literal into its 866 bytes.
#pragma once

#include <string>
#include <string_view>

namespace kaldo::platform {

// ASCII, the Cyrillic letters, Ё, ё and № are converted; any other character
// becomes '?', and a broken UTF-8 sequence gives one '?' per stray byte.
std::string Cp866(std::string_view utf8);

}  // namespace kaldo::platform
