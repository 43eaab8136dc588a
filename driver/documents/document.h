// A document as data: what the till asked for, read from its JSON, and the
// register commands that make it, in order. Field values are checked against
// what the register's fields can hold before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kaldo::documents {

enum class Kind { kReceipt, kCashIn, kCashOut, kXReport, kZReport, kCommand };

const char* KindName(Kind kind);

// What a step is for, which decides how its failures are resolved.
enum class Role { kItem, kSubtotal, kClose, kSingle };

struct Step {
  std::uint8_t code = 0;
  std::string params;  // the driver's parameter text, code page 866
  Role role = Role::kSingle;
};

struct Document {
  Kind kind = Kind::kCommand;
  std::string password;  // the first parameter of every step, as sent
  std::vector<Step> steps;
  std::int64_t paid = 0;  // a receipt's payments together, in kopecks
  // A receipt's items together, in kopecks, as the register's subtotal must
  // show them before the closing (each registration rounded half up).
  std::int64_t total = 0;
  std::int64_t discount = 0;  // on the whole receipt at its closing, hundredths of a percent
};

// Why a document cannot be taken: a request that is wrong in itself
// (bad_request), or a value the register cannot hold (refused before
// anything is sent).
struct Rejection {
  bool refused = false;
  std::string message;
};

struct Parsed {
  std::optional<Document> document;
  Rejection rejection;
};

// The value of "document".
Parsed ParseDocument(const nlohmann::json& doc);
// The value of "command": {"code": 133, "params": "..."}, params in UTF-8.
Parsed ParseCommand(const nlohmann::json& command);

// A field of the driver's parameter text: '/' and ',' escaped.
std::string EscapeField(std::string_view cp866);

}  // namespace kaldo::documents
