// The command table of commands.json, embedded when the library is built: for
// every command code the driver has a frame for, its name, Russian title,
// parameter and answer field names and how a lost answer can be checked; and
// the texts of the register's error codes and the driver's result codes
// (UTF-8).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kaldo_client {

// What a command changes that the register can report (see the checked call).
enum class Check { kNone, kDocument, kSubtotal };

struct CommandEntry {
  std::uint8_t code;
  const char* name;
  const char* title;
  Check check;
  std::span<const char* const> params;
  std::span<const char* const> answer;  // after the command and error codes
};

struct CodeText {
  int code;
  const char* text;
};

std::span<const CommandEntry> Commands();
const CommandEntry* FindCommand(std::uint8_t code);
const CommandEntry* FindCommand(std::string_view name);

// The position of `name` in `entry`'s answer, counted as result text fields
// (the first answer field is 2); -1 when it has none.
int AnswerField(const CommandEntry& entry, std::string_view name);

std::span<const CodeText> DeviceErrorTexts();
std::span<const CodeText> DriverResultTexts();
// The text of a code, or the table's text for an unknown code.
const char* DeviceErrorText(int code);
const char* DriverResultText(int code);

}  // namespace kaldo_client
