// The JSON-lines protocol of documents and single commands with an id: the
// request lines a client sends, the reply lines read back into a result,
// and the receipt a C till builds without writing JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo_client {

// 1 to 64 characters of A-Za-z0-9._:/- (the driver refuses any other).
bool ValidId(std::string_view id);

// Request lines, without the line end. `document` must be a JSON object.
std::optional<std::string> SubmitLine(std::string_view id, std::string_view document);
std::string QueryLine(std::string_view id);
std::string CancelLine(std::string_view id);
// `params` in UTF-8.
std::string CommandLine(std::string_view id, int code, std::string_view params);

enum class State { kNone, kDone, kRefused, kAnnulled, kAttention, kRunning, kUnknown, kBadRequest, kIdReused };
const char* StateName(State state);

// What one reply line says; a line that is no reply of the protocol is kNone.
struct DocumentReply {
  State state = State::kNone;
  std::string id;
  int document_number = -1;
  std::string total, change;  // decimal strings, empty when the reply has none
  int error = -1;
  std::string error_text, message;  // message: the driver's message or reason
  bool replayed = false;
  // A single command's reply.
  std::string outcome;  // "executed", "not_executed", "cannot_tell"
  int result = -1;
  std::string reply;  // UTF-8
};
DocumentReply ParseReply(std::string_view line);

// A unique id for a request the caller did not name.
std::string FreshId();

// Money (up to 2 decimals) and quantities (up to 3): digits, one point at most.
bool ValidDecimal(std::string_view text, int decimals);

// A receipt under construction, as the protocol's document.
class ReceiptBuilder {
 public:
  explicit ReceiptBuilder(int password) : password_(password) {}
  enum class Item { kSale, kReturnSale, kStorno };
  enum class Adjustment { kDiscount, kSurcharge, kDiscountStorno, kSurchargeStorno };
  // False (nothing added) for a value the protocol cannot carry.
  bool AddItem(Item kind, std::string_view quantity, std::string_view price, int department, const int* taxes,
               std::string_view text);
  bool AddAdjustment(Adjustment kind, std::string_view sum, const int* taxes, std::string_view text);
  bool SetPayment(int type, std::string_view sum);  // 1 cash, 2 to 4 the other types
  bool SetText(std::string_view text);
  const std::string& Json();

 private:
  int password_;
  std::vector<std::string> items_;  // each a JSON object
  std::string payments_[4] = {"0", "0", "0", "0"};
  std::optional<std::string> text_;
  std::string json_;
};

}  // namespace kaldo_client
