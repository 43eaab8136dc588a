#include "documents/document.h"

#include <algorithm>
#include <array>

#include "documents/amount.h"
#include "platform/console.h"

namespace kaldo::documents {
namespace {

using nlohmann::json;

constexpr std::uint8_t kSale = 0x80;
constexpr std::uint8_t kReturnSale = 0x82;
constexpr std::uint8_t kStorno = 0x84;
constexpr std::uint8_t kClose = 0x85;
constexpr std::uint8_t kDiscount = 0x86;
constexpr std::uint8_t kSurcharge = 0x87;
constexpr std::uint8_t kSubtotal = 0x89;
constexpr std::uint8_t kDiscountStorno = 0x8A;
constexpr std::uint8_t kSurchargeStorno = 0x8B;
constexpr std::uint8_t kCashIn = 0x50;
constexpr std::uint8_t kCashOut = 0x51;
constexpr std::uint8_t kXReport = 0x40;
constexpr std::uint8_t kZReport = 0x41;

// The largest value of an unsigned little-endian field of `bytes` bytes.
constexpr std::int64_t FieldMax(int bytes) { return (std::int64_t{1} << (8 * bytes)) - 1; }
constexpr int kTextBytes = 40;

// The item kinds of a receipt: a registration (quantity and price) or an
// adjustment (a sum).
// `sign`: how the item moves the receipt's subtotal.
struct ItemKind {
  const char* name;
  std::uint8_t code;
  bool registration;
  int sign;
};
constexpr std::array<ItemKind, 7> kItemKinds{{
    {"sale", kSale, true, 1},
    {"return_sale", kReturnSale, true, 1},
    {"storno", kStorno, true, -1},
    {"discount", kDiscount, false, -1},
    {"surcharge", kSurcharge, false, 1},
    {"discount_storno", kDiscountStorno, false, 1},
    {"surcharge_storno", kSurchargeStorno, false, -1},
}};

// A registration's sum in kopecks: quantity in thousandths times the price,
// rounded half up as the register rounds it. Beyond what a field holds the
// register refuses the item anyway; the sum then only has to stay unequal.
std::int64_t LineSum(std::int64_t quantity, std::int64_t price) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(quantity, price, &product) || product > INT64_MAX - 500) return FieldMax(6);
  return (product + 500) / 1000;
}

struct DocumentKind {
  const char* name;
  Kind kind;
  std::uint8_t code;  // the one command of a document that is not a receipt
  bool sum;
};
constexpr std::array<DocumentKind, 5> kDocumentKinds{{
    {"receipt", Kind::kReceipt, 0, false},
    {"cash_in", Kind::kCashIn, kCashIn, true},
    {"cash_out", Kind::kCashOut, kCashOut, true},
    {"x_report", Kind::kXReport, kXReport, false},
    {"z_report", Kind::kZReport, kZReport, false},
}};

constexpr std::array<const char*, 4> kPayments{"cash", "type2", "type3", "type4"};

// Reading stops at the first fault; the message names the field.
class Reader {
 public:
  bool ok() const { return !failed_; }
  const Rejection& rejection() const { return rejection_; }

  void Fail(const std::string& message, bool refused = false) {
    if (failed_) return;
    failed_ = true;
    rejection_ = Rejection{refused, message};
  }

  // A JSON integer within 0..max.
  std::int64_t Integer(const json& object, const char* key, std::int64_t max, std::optional<std::int64_t> fallback,
                       const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end()) {
      if (!fallback) Fail(where + key + " is missing");
      return fallback.value_or(0);
    }
    if (!it->is_number_integer()) {
      Fail(where + key + " must be a whole number");
      return 0;
    }
    const auto value = it->get<std::int64_t>();
    if (value < 0 || value > max) Fail(where + key + " must be 0.." + std::to_string(max));
    return value;
  }

  // A decimal string that the register's field of `bytes` bytes holds.
  std::int64_t Decimal(const json& object, const char* key, int decimals, int bytes, std::optional<std::string> fallback,
                       const std::string& where, bool negative = false) {
    const auto it = object.find(key);
    std::string text;
    if (it == object.end()) {
      if (!fallback) {
        Fail(where + key + " is missing");
        return 0;
      }
      text = *fallback;
    } else if (!it->is_string()) {
      Fail(where + key + " must be a decimal string such as \"" + FormatDecimal(12345, decimals) + "\"");
      return 0;
    } else {
      text = it->get<std::string>();
    }
    const std::optional<std::int64_t> units = ParseDecimal(text, decimals, negative);
    if (!units) {
      Fail(where + key + " is not a decimal with at most " + std::to_string(decimals) + " decimals: \"" + text + "\"");
      return 0;
    }
    const std::int64_t max = negative ? FieldMax(bytes) / 2 : FieldMax(bytes);
    if (*units > max || *units < -max - (negative ? 1 : 0)) {
      Fail(where + key + " " + text + " is more than the register's field holds (" + FormatDecimal(max, decimals) + ")",
           true);
      return 0;
    }
    return *units;
  }

  // Four tax groups, each one byte.
  std::string Taxes(const json& object, const std::string& where) {
    const auto it = object.find("taxes");
    if (it == object.end()) return "0,0,0,0";
    if (!it->is_array() || it->size() != 4) {
      Fail(where + "taxes must be an array of four tax groups");
      return {};
    }
    std::string out;
    for (const json& tax : *it) {
      if (!tax.is_number_integer() || tax.get<std::int64_t>() < 0 || tax.get<std::int64_t>() > FieldMax(1)) {
        Fail(where + "taxes must hold four whole numbers 0..255");
        return {};
      }
      if (!out.empty()) out += ',';
      out += std::to_string(tax.get<std::int64_t>());
    }
    return out;
  }

  // A text of at most 40 characters the register can print, escaped.
  std::string Text(const json& object, const std::string& where) {
    const auto it = object.find("text");
    if (it == object.end()) return {};
    if (!it->is_string()) {
      Fail(where + "text must be a string");
      return {};
    }
    const std::optional<std::string> converted = platform::Cp866FromUtf8(it->get_ref<const std::string&>());
    const std::string cp866 = converted.value_or(std::string());
    const bool control = std::any_of(cp866.begin(), cp866.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
    if (!converted || control) {
      Fail(where + "text holds a character the register cannot print");
      return {};
    }
    if (cp866.size() > static_cast<std::size_t>(kTextBytes)) {
      Fail(where + "text is longer than " + std::to_string(kTextBytes) + " characters", true);
      return {};
    }
    return EscapeField(cp866);
  }

 private:
  bool failed_ = false;
  Rejection rejection_;
};

std::string Join(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string& field : fields) {
    if (!out.empty()) out += ',';
    out += field;
  }
  return out;
}

Parsed Finish(Reader& reader, Document document) {
  if (!reader.ok()) return Parsed{std::nullopt, reader.rejection()};
  return Parsed{std::move(document), {}};
}

void ReadItems(Reader& reader, const json& items, Document& document) {
  if (!items.is_array() || items.empty()) {
    reader.Fail("items must be a non-empty array");
    return;
  }
  std::size_t n = 0;
  for (const json& item : items) {
    ++n;
    const std::string where = "items[" + std::to_string(n - 1) + "]: ";
    if (!item.is_object() || item.size() != 1) {
      reader.Fail(where + "an item is an object with one kind, such as {\"sale\": {...}}");
      return;
    }
    const auto kind = std::find_if(kItemKinds.begin(), kItemKinds.end(),
                                   [&](const ItemKind& k) { return item.begin().key() == k.name; });
    const json& body = item.begin().value();
    if (kind == kItemKinds.end() || !body.is_object()) {
      reader.Fail(where + "unknown item kind \"" + item.begin().key() + "\"");
      return;
    }
    const std::string at = where + kind->name + ".";
    std::string params;
    std::int64_t sum = 0;
    if (kind->registration) {
      const std::int64_t quantity = reader.Decimal(body, "quantity", 3, 5, std::nullopt, at);
      const std::int64_t price = reader.Decimal(body, "price", 2, 5, std::nullopt, at);
      const std::int64_t department = reader.Integer(body, "department", FieldMax(1), 1, at);
      params = Join({document.password, std::to_string(quantity), std::to_string(price), std::to_string(department),
                     reader.Taxes(body, at), reader.Text(body, at)});
      sum = LineSum(quantity, price);
    } else {
      sum = reader.Decimal(body, "sum", 2, 5, std::nullopt, at);
      params = Join({document.password, std::to_string(sum), reader.Taxes(body, at), reader.Text(body, at)});
    }
    if (!reader.ok()) return;
    // A 64 KiB line holds a few thousand items below 2^48 each: no overflow.
    document.total += kind->sign * sum;
    document.steps.push_back(Step{kind->code, std::move(params), Role::kItem});
  }
}

void ReadClosing(Reader& reader, const json& doc, Document& document) {
  std::array<std::int64_t, 4> sums{};
  const auto payments = doc.find("payments");
  if (payments == doc.end() || !payments->is_object()) {
    reader.Fail("payments must be an object such as {\"cash\": \"300.00\"}");
    return;
  }
  for (auto it = payments->begin(); it != payments->end(); ++it) {
    const std::string& key = it.key();
    if (std::find_if(kPayments.begin(), kPayments.end(), [&](const char* p) { return key == p; }) == kPayments.end()) {
      reader.Fail("payments: unknown payment \"" + key + "\" (cash, type2, type3, type4)");
      return;
    }
  }
  for (std::size_t i = 0; i < kPayments.size(); ++i) {
    sums[i] = reader.Decimal(*payments, kPayments[i], 2, 5, std::string("0"), "payments.");
    document.paid += sums[i];
  }
  // Hundredths of a percent, signed: a surcharge below zero, as the register takes it.
  const std::int64_t discount = reader.Decimal(doc, "discount", 2, 2, std::string("0"), "", true);
  if (reader.ok() && (discount > 9999 || discount < -9999)) reader.Fail("discount must be -99.99..99.99 percent");
  document.discount = discount;
  const std::string params = Join({document.password, std::to_string(sums[0]), std::to_string(sums[1]),
                                   std::to_string(sums[2]), std::to_string(sums[3]), std::to_string(discount),
                                   reader.Taxes(doc, ""), reader.Text(doc, "")});
  if (!reader.ok()) return;
  document.steps.push_back(Step{kSubtotal, document.password, Role::kSubtotal});
  document.steps.push_back(Step{kClose, params, Role::kClose});
}

}  // namespace

const char* KindName(Kind kind) {
  for (const DocumentKind& k : kDocumentKinds) {
    if (k.kind == kind) return k.name;
  }
  return "command";
}

std::string EscapeField(std::string_view cp866) {
  std::string out;
  out.reserve(cp866.size());
  for (const char c : cp866) {
    if (c == '/' || c == ',') out += '/';
    out += c;
  }
  return out;
}

Parsed ParseDocument(const json& doc) {
  Reader reader;
  if (!doc.is_object()) {
    reader.Fail("document must be an object");
    return Finish(reader, {});
  }
  const auto type = doc.find("type");
  const auto kind = type == doc.end() || !type->is_string()
                        ? kDocumentKinds.end()
                        : std::find_if(kDocumentKinds.begin(), kDocumentKinds.end(),
                                       [&](const DocumentKind& k) { return type->get<std::string>() == k.name; });
  if (kind == kDocumentKinds.end()) {
    reader.Fail("document.type must be one of receipt, cash_in, cash_out, x_report, z_report");
    return Finish(reader, {});
  }
  Document document;
  document.kind = kind->kind;
  document.password = std::to_string(reader.Integer(doc, "password", FieldMax(4), std::nullopt, ""));
  if (kind->kind == Kind::kReceipt) {
    const auto items = doc.find("items");
    if (items == doc.end()) {
      reader.Fail("items is missing");
    } else {
      ReadItems(reader, *items, document);
    }
    if (reader.ok()) ReadClosing(reader, doc, document);
  } else if (kind->sum) {
    const std::int64_t sum = reader.Decimal(doc, "sum", 2, 5, std::nullopt, "");
    document.steps.push_back(Step{kind->code, Join({document.password, std::to_string(sum)}), Role::kSingle});
  } else {
    document.steps.push_back(Step{kind->code, document.password, Role::kSingle});
  }
  return Finish(reader, std::move(document));
}

Parsed ParseCommand(const json& command) {
  Reader reader;
  if (!command.is_object()) {
    reader.Fail("command must be an object such as {\"code\": 17, \"params\": \"30\"}");
    return Finish(reader, {});
  }
  Document document;
  const auto code = static_cast<std::uint8_t>(reader.Integer(command, "code", 255, std::nullopt, "command."));
  std::string params;
  if (const auto it = command.find("params"); it != command.end()) {
    if (it->is_string()) {
      const std::optional<std::string> converted = platform::Cp866FromUtf8(it->get_ref<const std::string&>());
      if (converted) {
        params = *converted;
      } else {
        reader.Fail("command.params holds a character that code page 866 has not");
      }
    } else {
      reader.Fail("command.params must be a string");
    }
  }
  // The password as the readings before and after need it: the first field as written.
  std::size_t end = 0;
  while (end < params.size() && params[end] != ',') end += params[end] == '/' ? 2 : 1;
  document.password = params.substr(0, std::min(end, params.size()));
  document.steps.push_back(Step{code, std::move(params), Role::kSingle});
  return Finish(reader, std::move(document));
}

}  // namespace kaldo::documents
