/*
 * Converts numbers to and from decimal and hexadecimal text, formats time stamps, folds case,
 * trims strings and finds error texts. ParseInteger does the reading for both integer widths,
 * HexOf the writing for IntToHex and Hex4, and IntToStrW pads the fields of FormatDateTime.
 * Letters and digits are tested by byte ranges, so the C locale has no influence on the results.
 */
#include "support/utils.h"

#include <algorithm>
#include <array>

#include "platform/dos_files.h"

namespace kaldo::support {
namespace {

// One row of the error table. The text views a string literal, which lives as long as the program,
// so the table can be constexpr and owns no memory.
struct IOErrorText {
  std::int16_t code;
  std::string_view text;
};

// DOS error codes (1..90) and runtime I/O error codes (100..162).
constexpr std::array kIOErrorTexts{
    IOErrorText{1, "Invalid function code"},
    IOErrorText{2, "File not found"},
    IOErrorText{3, "Path not found"},
    IOErrorText{4, "Too many open files (no handles left)"},
    IOErrorText{5, "File access denied"},
    IOErrorText{6, "Invalid file handle"},
    IOErrorText{7, "Memory control blocks destroyed"},
    IOErrorText{8, "Not enough memory"},
    IOErrorText{9, "Invalid memory block address"},
    IOErrorText{10, "Bad environment"},
    IOErrorText{11, "Bad format"},
    IOErrorText{12, "Invalid file access code"},
    IOErrorText{13, "Invalid data"},
    IOErrorText{15, "Invalid drive number"},
    IOErrorText{16, "Cannot remove current directory"},
    IOErrorText{17, "Cannot rename across drives"},
    IOErrorText{18, "No more files"},
    IOErrorText{19, "Disk is write-protected"},
    IOErrorText{20, "Bad disk unit"},
    IOErrorText{21, "Drive not ready"},
    IOErrorText{22, "Invalid disk command"},
    IOErrorText{23, "CRC error"},
    IOErrorText{24, "Invalid length (disk operation)"},
    IOErrorText{25, "Seek error"},
    IOErrorText{26, "Not an MS-DOS disk"},
    IOErrorText{27, "Sector not found"},
    IOErrorText{28, "Out of paper"},
    IOErrorText{29, "Write fault"},
    IOErrorText{30, "Read fault"},
    IOErrorText{31, "General failure"},
    IOErrorText{32, "Sharing violation"},
    IOErrorText{33, "Lock violation"},
    IOErrorText{34, "Wrong disk"},
    IOErrorText{35, "FCB unavailable"},
    IOErrorText{36, "Sharing buffer overflow"},
    IOErrorText{37, "(DOS 4.0+) Code page mismatched"},
    IOErrorText{38, "(DOS 4.0+) Handle EOF"},
    IOErrorText{39, "(DOS 4.0+) Hard disk full"},
    IOErrorText{50, "Network request not supported"},
    IOErrorText{51, "Remote computer not listening"},
    IOErrorText{52, "Duplicate name on network"},
    IOErrorText{53, "Network path not found"},
    IOErrorText{54, "Network busy"},
    IOErrorText{55, "Network device no longer exists"},
    IOErrorText{56, "Net BIOS command limit exceeded"},
    IOErrorText{57, "Network adapter hardware error"},
    IOErrorText{58, "Incorrect response from network"},
    IOErrorText{59, "Unexpected network error"},
    IOErrorText{60, "Incompatible remote adapter"},
    IOErrorText{61, "Print queue full"},
    IOErrorText{62, "No spool space"},
    IOErrorText{63, "Print file was canceled (not enough space)"},
    IOErrorText{64, "Network name was deleted"},
    IOErrorText{65, "Access denied"},
    IOErrorText{66, "Network device type incorrect"},
    IOErrorText{67, "Network name not found"},
    IOErrorText{68, "Network name limit exceeded"},
    IOErrorText{69, "Net BIOS session limit exceeded"},
    IOErrorText{70, "Sharing temporarily paused"},
    IOErrorText{71, "Network request not accepted"},
    IOErrorText{72, "Print or disk redirection paused"},
    IOErrorText{73, "Network software not installed"},
    IOErrorText{74, "Unexpected adapter close"},
    IOErrorText{80, "File exists"},
    IOErrorText{81, "Duplicate FCB"},
    IOErrorText{82, "Cannot make directory entry"},
    IOErrorText{83, "Failed INT24"},
    IOErrorText{84, "(DOS 3.3+) Too many redirections"},
    IOErrorText{85, "(DOS 3.3+) Duplicate redirection"},
    IOErrorText{86, "(DOS 3.3+) Invalid password"},
    IOErrorText{87, "(DOS 3.3+) Invalid parameter"},
    IOErrorText{88, "(DOS 3.3+) Network data fault"},
    IOErrorText{89, "(DOS 4.0+) Function not supported on network"},
    IOErrorText{90, "(DOS 4.0+) System component not loaded"},
    IOErrorText{100, "Attempt to read past end-of-file"},
    IOErrorText{101, "No more space on disk"},
    IOErrorText{102, "File handle has not been assigned"},
    IOErrorText{103, "File is not open"},
    IOErrorText{104, "File is not been open for input"},
    IOErrorText{105, "File is not open for output"},
    IOErrorText{106, "Invalid numeric format while reading"},
    IOErrorText{150, "Disk is write-protected"},
    IOErrorText{151, "Unknown unit"},
    IOErrorText{152, "Drive not ready"},
    IOErrorText{153, "Unknown command"},
    IOErrorText{154, "CRC error in data"},
    IOErrorText{155, "Bad drive request structure length"},
    IOErrorText{156, "Disk seek error"},
    IOErrorText{157, "Unknown media type"},
    IOErrorText{158, "Sector not found"},
    IOErrorText{159, "Printer out of paper"},
    IOErrorText{160, "Device write fault"},
    IOErrorText{161, "Device read fault"},
    IOErrorText{162, "Hardware failure"},
};

// 0xFF is the no-break space of code page 866. It is written as a char literal so that the
// comparison holds whether char is signed or not.
constexpr bool IsTrimmed(char c) { return c == '\0' || c == ' ' || c == '\xFF'; }

// Takes both letter cases; -1 marks a byte that is no digit, which makes ParseInteger reject the
// whole string.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shared integer syntax for a result of `bits` bits (16 or 32).
std::optional<std::int64_t> ParseInteger(std::string_view s, int bits) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  // The sign is consumed here, before the "$" test, so "-$10" is -16 while "$-10" is invalid.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  // Ends an empty string, one of spaces only, a lone sign and a lone "$": at least one digit is
  // required.
  if (i == s.size()) return std::nullopt;
  const std::int64_t signed_max = (std::int64_t{1} << (bits - 1)) - 1;
  // For 16 bits the largest magnitude is 32767, or 32768 after a minus so that "-32768" is
  // accepted, and 65535 after "$".
  const std::int64_t limit = hex ? (std::int64_t{1} << bits) - 1 : signed_max + (negative ? 1 : 0);
  std::int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int digit = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Testing after each digit keeps the magnitude small enough for 64 bits however long the input
    // is; leading zeros cost nothing.
    if (magnitude > limit) return std::nullopt;
  }
  // Reads the top bit as a sign: "$FFFF" as 16 bits is 65535 - 65536 = -1. A minus in the text is
  // applied afterwards, so "-$FFFF" gives 1.
  if (hex && magnitude > signed_max) magnitude -= std::int64_t{1} << bits;
  return negative ? -magnitude : magnitude;
}

// Hexadecimal digits are prepended while either the count or the value remains.
std::string HexOf(std::uint32_t value, int digits) {
  std::string result;
  while (digits > 0 || value != 0) {
    // The lowest digit is taken first and pushed right by the later ones. 0x1A3 with digits 2
    // takes three rounds and gives "1A3": the count is a minimum and nothing is cut off. Value 0
    // with no digits asked for gives an empty string.
    result.insert(result.begin(), HexDigits[value & 0x0F]);
    value >>= 4;
    --digits;
  }
  return result;
}

// Two is a minimum: 7 becomes "07", while a longer number keeps all its digits.
std::string TwoDigits(int value) { return IntToStrW(static_cast<std::int16_t>(value), 2); }

}  // namespace

std::string IntToStr(std::int32_t I) { return std::to_string(I); }

std::string IntToStrW(std::int16_t Value, std::int16_t Width) {
  // Negated as int, because 32768, the magnitude of the lowest 16-bit value, does not fit in 16
  // bits.
  std::string digits = std::to_string(Value < 0 ? -static_cast<int>(Value) : static_cast<int>(Value));
  const std::size_t sign = Value < 0 ? 1 : 0;
  // A negative Width means no padding; the upper bound keeps the result within 255 characters.
  const std::size_t width = Width > 255 ? 255 : (Width < 0 ? 0 : static_cast<std::size_t>(Width));
  // The sign counts towards the width: -7 at width 3 gets 3 - 1 - 1 = 1 zero and becomes "-07".
  // The test comes first because the unsigned subtraction would wrap for a number already wide
  // enough.
  if (digits.size() + sign < width) digits.insert(0, width - sign - digits.size(), '0');
  return sign ? "-" + digits : digits;
}

// Hundredths are padded to three places, so 45 shows as ".045": 5 March 2024, 09:07:03 and 45
// hundredths gives "05.03.2024 09:07:03.045".
std::string FormatDateTime(const platform::LocalDateTime& t) {
  return TwoDigits(t.day) + "." + TwoDigits(t.month) + "." +
         IntToStrW(static_cast<std::int16_t>(t.year), 4) + " " + TwoDigits(t.hour) + ":" +
         TwoDigits(t.minute) + ":" + TwoDigits(t.second) + "." +
         IntToStrW(static_cast<std::int16_t>(t.hundredths), 3);
}

std::string GetStrDateTime() { return FormatDateTime(platform::LocalNow()); }

std::string IntToHex(std::int16_t Value, std::int16_t Digits) {
  const int digits = Digits > 255 ? 255 : Digits;
  // Going through the unsigned 16-bit type stops sign extension: -1 gives "FFFF" and not
  // "FFFFFFFF". Zero or negative Digits only turns the padding off.
  return HexOf(static_cast<std::uint16_t>(Value), digits);
}

std::optional<std::int32_t> ParseInt32(std::string_view S) {
  // The width sets the limits: "$80000000" gives -2147483648, while the decimal "2147483648" is
  // rejected.
  const auto value = ParseInteger(S, 32);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::optional<std::int16_t> ParseInt16(std::string_view S) {
  const auto value = ParseInteger(S, 16);
  if (!value) return std::nullopt;
  return static_cast<std::int16_t>(*value);
}

// "0", "abc" and the out-of-range "40000" all give 0; a caller that must tell them apart needs
// ParseInt16.
std::int16_t StrToInt(std::string_view S) { return ParseInt16(S).value_or(0); }

std::string Uppercase(std::string_view s) {
  std::string result(s);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // Must map letters exactly as Uppercase does: the INI model finds keys with Uppercase and
  // compares values with this function.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // The sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

std::string Despace(std::string_view s) {
  std::size_t first = 0;
  // The kept part is [first, last). In a string of trimmed bytes only, the first loop runs up to
  // last and the result is empty; bytes inside the text are not touched.
  std::size_t last = s.size();
  while (first < last && IsTrimmed(s[first])) ++first;
  while (last > first && IsTrimmed(s[last - 1])) --last;
  return std::string(s.substr(first, last - first));
}

// Sixteen bits never need more than four digits, so HexOf's minimum is also the exact length: 10
// gives "000A".
std::string Hex4(std::uint16_t w) { return HexOf(w, 4); }

bool FileExists(const std::string& FileName) { return platform::FoundByDirectorySearch(FileName); }

std::string IOError(std::int16_t Erc, std::string_view FileName) {
  std::string text;
  for (const auto& entry : kIOErrorTexts) {
    if (entry.code == Erc) text = entry.text;
  }
  // Reached for codes the table does not list: 14 gives "Unknown IO_Error (000Eh)". The cast makes
  // a negative code print as its 16-bit pattern.
  if (text.empty()) text = "Unknown IO_Error (" + Hex4(static_cast<std::uint16_t>(Erc)) + "h)";
  if (!FileName.empty()) {
    text += " : ";
    text += FileName;
  }
  return text;
}

}  // namespace kaldo::support
