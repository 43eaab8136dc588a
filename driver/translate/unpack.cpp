#include "translate/unpack.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "translate/layouts.h"
#include "translate/text.h"

namespace kaldo::translate {
namespace {

constexpr RecodeRow kWinToDosRows[] = {
    {0xC0, 0xEF, 0x80},  // А to Я, а to п
    {0xF0, 0xFF, 0xE0},  // р to я
    {0xA8, 0xA8, 0xF0},  // Ё
    {0xB8, 0xB8, 0xF1},  // ё
    {0xB9, 0xB9, 0xFC},  // №
};
constexpr RecodeTable kWinToDos = BuildRecodeTable(kWinToDosRows);

constexpr std::string_view h = "0123456789ABCDEF";

// Collects the result string, cutting every append at 255 characters.
class ResultBuilder {
 public:
  explicit ResultBuilder(std::string& out) : out_(out) {
    out_.clear();
    out_.reserve(kMaxStringLength);
  }
  void Append(std::string_view text) {
    out_.append(text.substr(0, std::min(text.size(), kMaxStringLength - out_.size())));
  }
  void Field(std::string_view text) {
    Append(",");
    Append(text);
  }

 private:
  std::string& out_;
};

// Appends a character of a text field; a comma is written "/,".
void AppendTextByte(std::string& text, std::uint8_t byte) {
  if (byte == ',') text += '/';
  text += static_cast<char>(byte);
}

// `length` bytes of text from `start`, ending at the first zero byte.
std::string TextOf(const DataArrayType& data, int start, int length) {
  std::string text;
  for (int p = start; p < start + length && text.size() < kMaxStringLength; ++p) {
    const std::uint8_t byte = data.Get(p);
    if (byte == 0) break;
    AppendTextByte(text, byte);
  }
  text.resize(std::min(text.size(), kMaxStringLength));
  return WinToDos(text);
}

// Room for the digits of any 64-bit number and its sign.
using NumberBuffer = std::array<char, 24>;

// A number of `num` bytes (1 to 8, the lowest first; 8 bytes are signed) in decimal.
std::string_view NumberText(const DataArrayType& data, int start, int num, NumberBuffer& buffer) {
  std::uint64_t value = 0;
  for (int k = 0; k < num; ++k) value |= static_cast<std::uint64_t>(data.Get(start + k)) << (8 * k);
  char* const first = buffer.data();
  const auto written = num == 8 ? std::to_chars(first, first + buffer.size(), static_cast<std::int64_t>(value))
                                : std::to_chars(first, first + buffer.size(), value);
  return std::string_view(first, static_cast<std::size_t>(written.ptr - first));
}

// A field as ConvertMByteToStr reads it, written without a string of its own.
void AppendField(const DataArrayType& data, int start, int num, ResultBuilder& result) {
  if (num >= 9) return result.Field(TextOf(data, start, num));
  NumberBuffer buffer;
  result.Field(NumberText(data, start, num, buffer));
}

bool AllBytesFF(const DataArrayType& data, int start, int length) {
  for (int p = start; p < start + length; ++p) {
    if (data.Get(p) != 0xFF) return false;
  }
  return true;
}

// Fields `sizes` one after another from `start`.
void AppendLayout(const DataArrayType& data, int start, Layout sizes, ResultBuilder& result) {
  int position = start;
  for (const std::uint8_t size : sizes) {
    AppendField(data, position, size, result);
    position += size;
  }
}

// A part of an answer decoded by a rule of its own.
enum class Form {
  kNumbers,          // each size a field, as by a layout
  kEmptyWhenAllFF,   // likewise, but a field of all 0xFF bytes is written empty
  kVersion,          // two characters joined by ".", as the device sent them
};

struct Piece {
  int start;
  Layout sizes;
  Form form;
};

constexpr std::array<std::uint8_t, 1> kOneByte{1};
constexpr std::array<std::uint8_t, 1> kFourBytes{4};
constexpr std::array<std::uint8_t, 1> kSixBytes{6};
constexpr std::array<std::uint8_t, 2> kTwoCharacters{1, 1};

// Device status: 30 fields covering positions 4 to 49.
constexpr Piece kStatusPieces[] = {
    {4, kOneByte, Form::kNumbers},                     // operator
    {5, kTwoCharacters, Form::kVersion},               // firmware version
    {kAnswer111Start, Answer_111, Form::kNumbers},     // build, date, hall number, document, flags, modes, port
    {20, kTwoCharacters, Form::kVersion},              // fiscal memory firmware version
    {kAnswer112Start, Answer_112, Form::kNumbers},     // its build and date, current date and time, flags
    {34, kFourBytes, Form::kEmptyWhenAllFF},           // serial number
    {kAnswer113Start, Answer_113, Form::kNumbers},     // shift, free records, fiscalisations
    {44, kSixBytes, Form::kEmptyWhenAllFF},            // taxpayer number
};

// Totals: a 1-byte and an 8-byte number, then three 6-byte ones.
constexpr Piece kTotalsPieces[] = {
    {kAnswer621Start, Answer_621, Form::kNumbers},
    {13, kSixBytes, Form::kEmptyWhenAllFF},
    {19, kSixBytes, Form::kEmptyWhenAllFF},
    {25, kSixBytes, Form::kEmptyWhenAllFF},
};

constexpr Piece kDeviceTypePieces[] = {
    {kAnswerFC1Start, Answer_FC1, Form::kNumbers},
};
constexpr int kDeviceNameStart = 10;

// Each piece begins where the one before it ended.
constexpr bool Contiguous(std::span<const Piece> pieces, int end) {
  int position = kFirstAnswerPosition;
  for (const Piece& piece : pieces) {
    if (piece.start != position) return false;
    position += SumOfSizes(piece.sizes);
  }
  return position == end;
}
constexpr int FieldCount(std::span<const Piece> pieces) {
  int count = 0;
  for (const Piece& piece : pieces) count += piece.form == Form::kVersion ? 1 : static_cast<int>(piece.sizes.size());
  return count;
}
static_assert(Contiguous(kStatusPieces, 50) && FieldCount(kStatusPieces) == 30);
static_assert(Contiguous(kTotalsPieces, 31) && FieldCount(kTotalsPieces) == 5);
static_assert(Contiguous(kDeviceTypePieces, kDeviceNameStart));

// A version character goes in as it is, but a zero byte would end the
// result string for every client and a bare comma would split the field.
void AppendVersion(const DataArrayType& data, int start, ResultBuilder& result) {
  std::string version;
  const auto appendCharacter = [&](std::uint8_t byte) {
    if (byte != 0) AppendTextByte(version, byte);
  };
  appendCharacter(data.Get(start));
  version += '.';
  appendCharacter(data.Get(start + 1));
  result.Field(version);
}

void AppendPieces(const DataArrayType& data, std::span<const Piece> pieces, ResultBuilder& result) {
  for (const Piece& piece : pieces) {
    switch (piece.form) {
      case Form::kNumbers:
        AppendLayout(data, piece.start, piece.sizes, result);
        break;
      case Form::kEmptyWhenAllFF: {
        int position = piece.start;
        for (const std::uint8_t size : piece.sizes) {
          if (AllBytesFF(data, position, size)) {
            result.Field("");
          } else {
            AppendField(data, position, size, result);
          }
          position += size;
        }
        break;
      }
      case Form::kVersion:
        AppendVersion(data, piece.start, result);
        break;
    }
  }
}

int AnswerLength(const DataArrayType& data) { return data.Get(1); }

void DecodeStatus(const DataArrayType& data, ResultBuilder& result) { AppendPieces(data, kStatusPieces, result); }

void DecodeTableField(const DataArrayType& data, ResultBuilder& result) {
  result.Field(ConvertMByteToStr(data, kFirstAnswerPosition, FieldSize));
}

// Name, type, size, minimum and maximum; the size is remembered for the
// 0x1E and 0x1F calls that follow.
void DecodeFieldStructure(const DataArrayType& data, ResultBuilder& result) {
  constexpr int kNameSize = 40;
  constexpr int kType = kFirstAnswerPosition + kNameSize;
  constexpr int kSize = kType + 1;
  constexpr int kMinimum = kSize + 1;
  result.Field(ConvertMByteToStr(data, kFirstAnswerPosition, kNameSize));
  result.Field(ConvertMByteToStr(data, kType, 1));
  FieldSize = data.Get(kSize);
  result.Field(ConvertMByteToStr(data, kSize, 1));
  const int size = FieldSize;
  result.Field(ConvertMByteToStr(data, kMinimum, size));
  result.Field(ConvertMByteToStr(data, kMinimum + size, size));
}

void DecodeTotals(const DataArrayType& data, ResultBuilder& result) { AppendPieces(data, kTotalsPieces, result); }

void DecodeWholeData(const DataArrayType& data, ResultBuilder& result) {
  result.Field(ConvertMByteToStr(data, kFirstAnswerPosition, AnswerLength(data) - 2));
}

// The name fills the rest of the answer and is text however short it is.
void DecodeDeviceType(const DataArrayType& data, ResultBuilder& result) {
  AppendPieces(data, kDeviceTypePieces, result);
  result.Field(TextOf(data, kDeviceNameStart, AnswerLength(data) + 1 - (kDeviceNameStart - 1)));
}

struct OwnRule {
  std::uint8_t command;
  void (*decode)(const DataArrayType&, ResultBuilder&);
};

constexpr OwnRule kOwnRules[] = {
    {0x11, DecodeStatus},     {0x1F, DecodeTableField}, {0x2E, DecodeFieldStructure},
    {0x62, DecodeTotals},     {0xB3, DecodeWholeData},  {0xFC, DecodeDeviceType},
};

constexpr bool OwnRulesMatchTheTables() {
  for (const OwnRule& rule : kOwnRules) {
    if (!HasOwnAnswerRule(rule.command)) return false;
  }
  return std::size(kOwnRules) == kOwnAnswerRules.Ranges().size();
}
static_assert(OwnRulesMatchTheTables());

}  // namespace

std::string WinToDos(std::string_view s) { return Recode(s, kWinToDos); }

std::string hex(std::uint8_t b) { return {h[b / 16], h[b % 16]}; }

std::string ConvertMByteToStr(const DataArrayType& Data, int start, int num) {
  if (num >= 9) return TextOf(Data, start, num);
  NumberBuffer buffer;
  return std::string(NumberText(Data, start, num, buffer));
}

void ConvertResultString(const DataArrayType& Data, std::uint8_t /*Command*/, std::string& ResultStr) {
  // Only the bytes the device sent count: position 1 and the length after it.
  DataArrayType answer = Data;
  answer.ClearFrom(AnswerLength(answer) + 2);

  ResultBuilder result(ResultStr);
  const std::uint8_t code = answer.Get(2);
  result.Append(hex(code));
  result.Field(hex(answer.Get(3)));
  if (AnswerLength(answer) <= 2) return;

  for (const OwnRule& rule : kOwnRules) {
    if (rule.command == code) {
      rule.decode(answer, result);
      return;
    }
  }
  AppendLayout(answer, kFirstAnswerPosition, AnswerLayout(code), result);
}

}  // namespace kaldo::translate
