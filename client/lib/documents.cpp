/*
 * Turns requests into JSON lines, reply lines into a DocumentReply, and a receipt added piece by
 * piece into one document. Every request line goes through Dumped, whose compact output escapes
 * control characters, so no line holds the newline that ends it on the socket. Bad input is told
 * by value, not thrown: nullopt, an empty line, false or kNone. ReceiptBuilder tests each piece as
 * it comes in, so Json() has nothing left to refuse and its text can go to SubmitLine as the
 * document.
 */
#include "documents.h"

#include <sys/random.h>

#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kaldo_client {
namespace {

using nlohmann::json;

// Invalid UTF-8 in a text makes no line at all.
std::optional<std::string> Dumped(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// An id or params in invalid UTF-8 gives an empty string, so a caller must test for that before
// sending.
std::string Line(const json& value) { return Dumped(value).value_or(std::string()); }

// Always four numbers: null gives [0,0,0,0], and any other pointer must lead to at least four
// ints.
json Taxes(const int* taxes) {
  json list = json::array();
  for (int i = 0; i < 4; ++i) list.push_back(taxes ? taxes[i] : 0);
  return list;
}

struct StateRow {
  State state;
  const char* name;
};
// Read in both directions, by StateName and by ParseReply, so a new state needs its row here.
// kNone has none: it stands for a name that matched nothing.
constexpr StateRow kStates[] = {
    {State::kDone, "done"},         {State::kRefused, "refused"}, {State::kAnnulled, "annulled"},
    {State::kAttention, "attention"}, {State::kRunning, "running"}, {State::kUnknown, "unknown"},
    {State::kBadRequest, "bad_request"}, {State::kIdReused, "id_reused"},
};

// A missing key and a value that is not a string both read as empty.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// -1 when absent, not an integer, or beyond what an int holds.
int Int(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return -1;
  // The parser keeps non-negative integers as unsigned. Fetched as long long, 18446744073709551611
  // would wrap to -5 and pass the range test below; here it gives -1, as 3000000000 does.
  if (it->is_number_unsigned()) {
    const auto value = it->get<unsigned long long>();
    return value <= static_cast<unsigned long long>(INT_MAX) ? static_cast<int>(value) : -1;
  }
  const auto value = it->get<long long>();
  return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : -1;
}

}  // namespace

bool ValidId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == ':' || c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> SubmitLine(std::string_view id, std::string_view document) {
  // Exceptions are off, so broken JSON comes back as a discarded value. Parsing and dumping again
  // also folds a document written over several lines into one.
  json parsed = json::parse(document, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return Dumped(json{{"id", id}, {"document", std::move(parsed)}});
}

std::string QueryLine(std::string_view id) { return Line(json{{"id", id}, {"query", "state"}}); }

std::string CancelLine(std::string_view id) { return Line(json{{"id", id}, {"cancel", true}}); }

std::string CommandLine(std::string_view id, int code, std::string_view params) {
  return Line(json{{"id", id}, {"command", {{"code", code}, {"params", params}}}});
}

const char* StateName(State state) {
  for (const StateRow& row : kStates) {
    if (row.state == state) return row.name;
  }
  // Reached for kNone, so a caller must be ready for null.
  return nullptr;
}

DocumentReply ParseReply(std::string_view line) {
  DocumentReply reply;
  const json object = json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return reply;
  reply.id = Text(object, "id");
  // An error names its kind in "error" as text; a refusal's device error is a number.
  const auto error = object.find("error");
  // With {"error":"bad_request"} the kind is the state's name, "state" is not looked at and
  // reply.error stays -1. With {"state":"refused","error":70} the kind is empty, so the state is
  // kRefused and the error 70.
  const std::string kind = error != object.end() && error->is_string() ? error->get<std::string>() : "";
  const std::string state = kind.empty() ? Text(object, "state") : kind;
  for (const StateRow& row : kStates) {
    if (state == row.name) reply.state = row.state;
  }
  reply.document_number = Int(object, "document_number");
  reply.total = Text(object, "total");
  reply.change = Text(object, "change");
  if (kind.empty()) reply.error = Int(object, "error");
  reply.error_text = Text(object, "error_text");
  reply.message = Text(object, "message");
  // DocumentReply has one field for both keys; "message" wins when it is there and not empty.
  if (reply.message.empty()) reply.message = Text(object, "reason");
  const auto replayed = object.find("replayed");
  reply.replayed = replayed != object.end() && replayed->is_boolean() && replayed->get<bool>();
  reply.outcome = Text(object, "outcome");
  reply.result = Int(object, "result");
  reply.reply = Text(object, "reply");
  return reply;
}

std::string FreshId() {
  unsigned char bytes[12] = {};
  std::size_t got = 0;
  // getrandom() may deliver fewer bytes than asked for, so the loop goes on behind those it has.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The prefix's 9 characters and 24 hex digits make 33, all of them within what ValidId accepts.
  std::string id = "libkaldo:";
  for (const unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

// For 2 decimals "12.50" splits into "12" and "50" and passes; "12.", ".5" and "1.234" fail. A
// second point lands in the fraction and fails the digit test, as a sign does. At most 15 digits
// may stand before the point.
bool ValidDecimal(std::string_view text, int decimals) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 15) return false;
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > static_cast<std::size_t>(decimals))) {
    return false;
  }
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

// Quantity and price stay strings in the JSON, so the decimals go out exactly as given, with no
// rounding through a double. The department is passed on without a range check.
bool ReceiptBuilder::AddItem(Item kind, std::string_view quantity, std::string_view price, int department,
                             const int* taxes, std::string_view text) {
  if (!ValidDecimal(quantity, 3) || !ValidDecimal(price, 2)) return false;
  const char* name = kind == Item::kSale ? "sale" : kind == Item::kReturnSale ? "return_sale" : "storno";
  const auto item = Dumped(json{{name,
                                 {{"quantity", quantity},
                                  {"price", price},
                                  {"department", department},
                                  {"taxes", Taxes(taxes)},
                                  {"text", text}}}});
  if (!item) return false;
  // Kept as dumped text: invalid UTF-8 has already been refused, and Json() can parse the item
  // back without fail.
  items_.push_back(*item);
  return true;
}

bool ReceiptBuilder::AddAdjustment(Adjustment kind, std::string_view sum, const int* taxes, std::string_view text) {
  if (!ValidDecimal(sum, 2)) return false;
  const char* name = kind == Adjustment::kDiscount    ? "discount"
                     : kind == Adjustment::kSurcharge ? "surcharge"
                     : kind == Adjustment::kDiscountStorno ? "discount_storno"
                                                           : "surcharge_storno";
  const auto item = Dumped(json{{name, {{"sum", sum}, {"taxes", Taxes(taxes)}, {"text", text}}}});
  if (!item) return false;
  items_.push_back(*item);
  return true;
}

// Types 1 to 4 map to payments_[0] to [3]. A second call for a type replaces its sum, it does not
// add to it; a type never set goes out as "0".
bool ReceiptBuilder::SetPayment(int type, std::string_view sum) {
  if (type < 1 || type > 4 || !ValidDecimal(sum, 2)) return false;
  payments_[type - 1] = sum;
  return true;
}

bool ReceiptBuilder::SetText(std::string_view text) {
  // The dump serves only as the UTF-8 test; its result is dropped.
  if (!Dumped(json(text))) return false;
  text_ = text;
  return true;
}

// Builds the document anew from the stored pieces at each call, so more can be added afterwards.
// The reference is to json_, which the next call overwrites.
const std::string& ReceiptBuilder::Json() {
  json items = json::array();
  for (const std::string& item : items_) items.push_back(json::parse(item));
  json document{{"type", "receipt"},
                {"password", password_},
                {"items", std::move(items)},
                {"payments",
                 {{"cash", payments_[0]}, {"type2", payments_[1]}, {"type3", payments_[2]}, {"type4", payments_[3]}}}};
  // The key is left out only when SetText never succeeded; an empty text that was set is still
  // sent.
  if (text_) document["text"] = *text_;
  json_ = document.dump();
  return json_;
}

}  // namespace kaldo_client
