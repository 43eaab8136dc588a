/*
 * Runs texts through iconv in 512-byte pieces, with one loop for both directions. They differ in
 * what stops them: ToCp866 gives up at the first character it cannot convert, while FromCp866 puts
 * a question mark in its place and goes on.
 */
#include "charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

namespace kaldo_client {
namespace {

enum class OnBadCharacter { Refuse, Replace };

std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view text,
                                   OnBadCharacter policy) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input(text);
  char* in = input.data();
  std::size_t in_left = input.size();
  std::string out;
  char buffer[512];
  bool failed = false;
  // The final round with no input flushes a stateful encoding's shift state.
  for (bool flushing = false; !failed;) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    // iconv moves the pointers and counts itself, so the next round resumes where this one
    // stopped, and output made before an error is still appended.
    const std::size_t rc = flushing ? ::iconv(cd, nullptr, nullptr, &o, &o_left) : ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, sizeof buffer - o_left);
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      if (in_left == 0) flushing = true;
      continue;
    }
    // Only the buffer is full; it has been appended already, so go on with an empty one.
    if (errno == E2BIG) continue;
    if (policy == OnBadCharacter::Refuse || flushing) {
      failed = true;
    } else {
      out += '?';
      ++in;  // code page 866 has one byte per character
      --in_left;
      if (in_left == 0) flushing = true;
    }
  }
  ::iconv_close(cd);
  if (failed) return std::nullopt;
  return out;
}

}  // namespace

std::string LocaleCharset() {
  const std::string codeset = ::nl_langinfo(CODESET);
  if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII") return "UTF-8";
  return codeset;
}

std::optional<std::string> ToCp866(std::string_view text, const std::string& charset) {
  return Convert("CP866", charset, text, OnBadCharacter::Refuse);
}

std::string FromCp866(std::string_view cp866, const std::string& charset) {
  // Without a converter for `charset` the bytes come back unconverted.
  return Convert(charset, "CP866", cp866, OnBadCharacter::Replace).value_or(std::string(cp866));
}

}  // namespace kaldo_client
