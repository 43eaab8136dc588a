/*
 * Turns the register's answer texts into values the documents can act on. Fields splits a text at
 * its commas; ErrorOf and NumberField read one field as hexadecimal or decimal, and ReadStatus
 * builds a Status with both. ErrorText and CheckOf look codes up in the JSON command table, parsed
 * once at first use.
 */
#include "documents/register.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "documents/command_table.h"

namespace kaldo::documents {
namespace {

constexpr std::size_t kDocumentNumberField = 9;
constexpr std::size_t kModeField = 11;
constexpr std::size_t kSubmodeField = 12;
constexpr int kPrinterErrors[] = {0x6B, 0x6C, 0x58, 0x7B};

// The whole text must be one number: "12x", an empty field or a value beyond 64 bits gives
// nullopt, so half a number is never used.
std::optional<std::int64_t> Parse(std::string_view text, int base) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

const nlohmann::json& Table() {
  // Parsed with exceptions off: text that is not JSON gives a discarded value, which the callers
  // notice through is_object().
  static const nlohmann::json table = nlohmann::json::parse(kCommandTable, nullptr, false);
  return table;
}

}  // namespace

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // At the last field comma is npos and the oversized length is cut to the end of the text: "a,"
    // gives "a" and "", an empty text one empty field.
    fields.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

std::optional<int> ErrorOf(const Answer& answer) {
  if (answer.result != 0) return std::nullopt;
  const std::vector<std::string> fields = Fields(answer.text);
  if (fields.size() < 2) return std::nullopt;
  const auto error = Parse(fields[1], 16);
  if (!error) return std::nullopt;
  return static_cast<int>(*error);
}

std::optional<std::int64_t> NumberField(const Answer& answer, std::size_t field) {
  const std::vector<std::string> fields = Fields(answer.text);
  if (field >= fields.size()) return std::nullopt;
  return Parse(fields[field], 10);
}

bool PrinterWaits(int error) {
  for (const int e : kPrinterErrors) {
    if (e == error) return true;
  }
  return false;
}

std::optional<Status> ReadStatus(const Answer& answer) {
  // An answer without an error code compares unequal to 0, so it is turned away here like a
  // refusal.
  if (ErrorOf(answer) != 0) return std::nullopt;
  const auto number = NumberField(answer, kDocumentNumberField);
  const auto mode = NumberField(answer, kModeField);
  const auto submode = NumberField(answer, kSubmodeField);
  if (!number || !mode || !submode) return std::nullopt;
  return Status{*number, static_cast<int>(*mode), static_cast<int>(*submode)};
}

std::string ErrorText(int error) {
  const nlohmann::json& table = Table();
  if (table.is_object()) {
    for (const auto& entry : table.value("device_errors", nlohmann::json::array())) {
      if (entry.value("code", -1) == error) return entry.value("text", "");
    }
    return table.value("unknown_code_text", "");
  }
  return {};
}

Check CheckOf(std::uint8_t code) {
  const nlohmann::json& table = Table();
  if (!table.is_object()) return Check::kNone;
  for (const auto& entry : table.value("commands", nlohmann::json::array())) {
    if (entry.value("code", -1) != code) continue;
    const auto check = entry.find("check");
    if (check == entry.end() || !check->is_string()) return Check::kNone;
    if (*check == "document") return Check::kDocument;
    if (*check == "subtotal") return Check::kSubtotal;
  }
  return Check::kNone;
}

}  // namespace kaldo::documents
