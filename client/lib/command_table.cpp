/*
 * Looks up commands and texts in tables fixed at build time. The lookups scan linearly from the
 * front, so the first of two equal keys would win. A miss gives a null pointer, -1 or, for both
 * text tables, the same fallback text, so callers of the text functions need no null check for an
 * unknown code.
 */
#include "command_table.h"

#include "command_table_data.h"

namespace kaldo_client {
namespace {

const char* TextOf(std::span<const CodeText> texts, int code) {
  for (const CodeText& t : texts) {
    if (t.code == code) return t.text;
  }
  return kUnknownCodeText;
}

}  // namespace

std::span<const CommandEntry> Commands() { return kCommandEntries; }

const CommandEntry* FindCommand(std::uint8_t code) {
  for (const CommandEntry& entry : kCommandEntries) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

const CommandEntry* FindCommand(std::string_view name) {
  for (const CommandEntry& entry : kCommandEntries) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

int AnswerField(const CommandEntry& entry, std::string_view name) {
  for (std::size_t i = 0; i < entry.answer.size(); ++i) {
    // Fields 0 and 1 of a result text are the command and error codes, so answer index 0 is field
    // 2 and index 3 is field 5.
    if (name == entry.answer[i]) return static_cast<int>(i) + 2;
  }
  return -1;
}

std::span<const CodeText> DeviceErrorTexts() { return kDeviceErrorTexts; }
std::span<const CodeText> DriverResultTexts() { return kDriverResultTexts; }
const char* DeviceErrorText(int code) { return TextOf(kDeviceErrorTexts, code); }
const char* DriverResultText(int code) { return TextOf(kDriverResultTexts, code); }

}  // namespace kaldo_client
