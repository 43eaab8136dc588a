// The command table against the driver's own tables and unpacking: a name
// for every code the driver frames, as many parameter names as its layout
// has fields and as many answer names as its unpacking writes; and the
// error texts against galmin's.
#include "command_table.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "charset.h"
#include "shell/error_texts.h"
#include "translate/data_array.h"
#include "translate/layouts.h"
#include "translate/text.h"
#include "translate/unpack.h"

namespace kaldo_client {
namespace {

namespace translate = kaldo::translate;

bool DriverFrames(int code) {
  const std::uint8_t len = translate::Len[static_cast<std::size_t>(code)];
  return len != 0 && (len != translate::kLenAtRunTime || code == translate::kWriteTableField);
}

// The answer fields the driver's unpacking writes for a full answer of
// `code`: every data byte 2, so that no text holds a comma and the field
// structure answer reports a field of two bytes.
int UnpackedAnswerFields(std::uint8_t code) {
  translate::DataArrayType answer;
  constexpr int kLength = 99;  // the most the link takes
  answer.Set(1, kLength);
  answer.Set(2, code);
  answer.Set(3, 0);
  for (int p = 4; p <= kLength + 1; ++p) answer.Set(p, 2);
  const std::uint8_t saved = translate::FieldSize;
  std::string text;
  translate::ConvertResultString(answer, code, text);
  translate::FieldSize = saved;
  EXPECT_LT(text.size(), translate::kMaxStringLength) << "0x" << translate::hex(code) << " was cut: " << text;
  return static_cast<int>(std::count(text.begin(), text.end(), ',')) + 1 - 2;
}

std::string Hex(int code) { return "0x" + translate::hex(static_cast<std::uint8_t>(code)); }

TEST(CommandTable, HoldsEveryCodeTheDriverFramesAndNoOther) {
  for (int code = 0; code <= 255; ++code) {
    EXPECT_EQ(FindCommand(static_cast<std::uint8_t>(code)) != nullptr, DriverFrames(code)) << Hex(code);
  }
}

TEST(CommandTable, NamesAsManyFieldsAsTheDriverPacksAndUnpacks) {
  for (const CommandEntry& entry : Commands()) {
    const std::size_t packed = translate::ParamLayout(entry.code).size() + (entry.code == translate::kWriteTableField);
    EXPECT_EQ(entry.params.size(), packed) << Hex(entry.code) << " " << entry.name;
    EXPECT_EQ(static_cast<int>(entry.answer.size()), UnpackedAnswerFields(entry.code))
        << Hex(entry.code) << " " << entry.name;
  }
  ASSERT_NE(FindCommand(0x11), nullptr);
  EXPECT_EQ(FindCommand(0x11)->answer.size(), 30u);
}

TEST(CommandTable, NamesAreUniqueSnakeCaseAndTheChecksCanRead) {
  const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  std::set<std::string> names;
  for (const CommandEntry& entry : Commands()) {
    EXPECT_TRUE(std::regex_match(entry.name, snake)) << entry.name;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
    EXPECT_NE(std::string(entry.title), "") << entry.name;
    EXPECT_EQ(FindCommand(std::string_view(entry.name)), &entry);
    for (const auto& list : {entry.params, entry.answer}) {
      std::set<std::string> fields;
      for (const char* field : list) {
        EXPECT_TRUE(std::regex_match(field, snake)) << entry.name << ": " << field;
        EXPECT_TRUE(fields.insert(field).second) << entry.name << ": " << field << " twice";
      }
    }
    // The readings of a checked call go with the command's own password.
    if (entry.check != Check::kNone) {
      ASSERT_FALSE(entry.params.empty()) << entry.name;
      EXPECT_EQ(std::string(entry.params[0]), "password") << entry.name;
    }
  }
  EXPECT_EQ(AnswerField(*FindCommand(0x11), "document_number"), 2 + 7);  // status field 10, counted from 1
  EXPECT_EQ(AnswerField(*FindCommand(0x89), "subtotal"), 3);
}

TEST(CommandTable, ErrorTextsAreGalminsInUtf8) {
  for (int code = -1; code <= 256; ++code) {
    const auto galmin_code = static_cast<std::int16_t>(code);
    EXPECT_EQ(DeviceErrorText(code), FromCp866(galmin::shell::GetErrorText(galmin_code), "UTF-8")) << code;
    EXPECT_EQ(DriverResultText(code), FromCp866(galmin::shell::GetDriverErrorText(galmin_code), "UTF-8")) << code;
  }
  EXPECT_EQ(DeviceErrorTexts().size(), 160u);
}

}  // namespace
}  // namespace kaldo_client
