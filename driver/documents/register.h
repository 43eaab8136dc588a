// What the documents need of the register: command execution given by the
// driver (logging and password masking stay there), and the few readings of
// its answers: the error code, the status, the texts of the error codes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::documents {

// The driver's result code (0 answered, 1 no answer, 3 port busy, 4 no
// speed) and, when 0, the result text in code page 866: the command code
// and the error code in hexadecimal, then the answer fields.
struct Answer {
  int result = 1;
  std::string text;
};
using Execute = std::function<Answer(std::uint8_t code, std::string_view params)>;

inline constexpr std::uint8_t kStatus = 0x11;
inline constexpr std::uint8_t kSubtotalCode = 0x89;
inline constexpr std::uint8_t kAnnulCode = 0x88;
inline constexpr std::uint8_t kContinuePrint = 0xB0;
inline constexpr int kNoReceipt = 0x55;  // 0x89's refusal outside a receipt

std::vector<std::string> Fields(std::string_view text);
// The register's error code of an answer; nullopt when it carries none.
std::optional<int> ErrorOf(const Answer& answer);
// A decimal answer field (field 2 is the first after the two codes).
std::optional<std::int64_t> NumberField(const Answer& answer, std::size_t field);

// Printer states that refuse a printing command without doing anything:
// paper out in either tape, a print waiting for 0xB0, the cover open.
bool PrinterWaits(int error);

struct Status {
  std::int64_t document_number = 0;
  int mode = 0;
  int submode = 0;
  bool ReceiptOpen() const { return (mode & 0x0F) == 8; }
};
std::optional<Status> ReadStatus(const Answer& answer);

// The register's text of an error code (UTF-8).
std::string ErrorText(int error);

// What a command changes that a reading shows: the document number, the
// receipt's subtotal, or nothing the driver can read.
enum class Check { kNone, kDocument, kSubtotal };
Check CheckOf(std::uint8_t code);

}  // namespace kaldo::documents
