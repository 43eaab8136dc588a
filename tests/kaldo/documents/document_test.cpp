/*
 * Checks how JSON requests become register commands. ParseDecimal and FormatDecimal are tested
 * first, since amounts travel as decimal strings and are held as whole units. ParseDocument and
 * ParseCommand then turn a request either into a document, a list of steps with a command code and
 * parameter text each, or into a rejection with a message. Nothing is sent anywhere: the tests
 * compare the steps or the rejection with tables.
 */
#include "documents/document.h"

#include <gtest/gtest.h>

#include <limits>

#include "documents/amount.h"
#include "platform/text866.h"

namespace kaldo::documents {
namespace {

using nlohmann::json;

TEST(AmountTest, DecimalsAreReadExactlyOrRefused) {
  // Stands for a value too large to hold, which is a different outcome from the empty optional of
  // malformed text. Its negation is also a valid int64, so one constant serves both signs.
  constexpr std::int64_t kBeyond = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* text;
    int decimals;
    bool negative;
    std::optional<std::int64_t> units;
  };
  // The decimals are a scale, so missing places are filled with zeros: "7" with 3 gives 7000.
  // "0.29" and "1.005" are there because binary floating point puts 0.29 * 100 just below 29,
  // which would be cut to 28. The zeros filled in count towards the 18 digits: seventeen nines
  // with 2 decimals make 19 digits and so go beyond.
  const Case cases[] = {
      {"123.45", 2, false, 12345}, {"0.1", 2, false, 10},        {"7", 3, false, 7000},
      {"1.005", 3, false, 1005},   {"0.29", 2, false, 29},       {"-1.50", 2, true, -150},
      {"-1.50", 2, false, {}},     {"1.234", 2, false, {}},      {"1.", 2, false, {}},
      {".5", 2, false, {}},        {"1e3", 2, false, {}},        {" 1", 2, false, {}},
      {"+1", 2, false, {}},        {"", 2, false, {}},           {"1,5", 2, false, {}},
      // Beyond 18 digits: more than any field holds, never a wrapped value.
      {"99999999999999999.99", 2, false, kBeyond},
      {"99999999999999999", 2, false, kBeyond},
      {"-1000000000000000000000", 2, true, -kBeyond},
      {"99999999999999.99", 2, false, 9999999999999999},
      {"0000000000000000000001.50", 2, false, 150},  // leading zeros are no digits of the value
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.decimals, c.negative), c.units) << c.text;
  EXPECT_EQ(FormatDecimal(12345, 2), "123.45");
  // The value has fewer digits than the scale needs, so zeros are put in front of it.
  EXPECT_EQ(FormatDecimal(5, 2), "0.05");
  EXPECT_EQ(FormatDecimal(-150, 2), "-1.50");
  EXPECT_EQ(FormatDecimal(7000, 3), "7.000");
}

TEST(DocumentTest, AReceiptBecomesItsCommandsInOrder) {
  // The later items leave out department, taxes and text on purpose, to show the defaults:
  // department 1, taxes 0 and an empty text that still keeps its comma.
  const json doc = json::parse(R"({"type": "receipt", "password": 30,
    "items": [{"sale": {"quantity": "1.5", "price": "123.45", "department": 2, "taxes": [1,0,0,0], "text": "Хлеб, 1/2"}},
              {"storno": {"quantity": "1", "price": "0.01"}},
              {"discount": {"sum": "1.00", "taxes": [1,2,0,0]}},
              {"surcharge_storno": {"sum": "0.50"}}],
    "payments": {"cash": "300.00", "type3": "0.01"}, "discount": "-2.50", "text": "Спасибо"})");
  const Parsed parsed = ParseDocument(doc);
  ASSERT_TRUE(parsed.document) << parsed.rejection.message;
  struct Expected {
    int code;
    std::string params;
  };
  // Quantities are in thousandths and money in hundredths, so "1.5" becomes 1500 and "123.45"
  // becomes 12345. A comma or slash inside a text gets a slash in front, or the comma would split
  // the field. Four items give six steps: 0x89 with the password alone comes between the items and
  // the closing 0x85, where the unused payment types are sent as 0.
  const Expected expected[] = {
      {0x80, "30,1500,12345,2,1,0,0,0," + platform::Cp866("Хлеб/, 1//2")},
      {0x84, "30,1000,1,1,0,0,0,0,"},
      {0x86, "30,100,1,2,0,0,"},
      {0x8B, "30,50,0,0,0,0,"},
      {0x89, "30"},
      {0x85, "30,30000,0,1,0,-250,0,0,0,0," + platform::Cp866("Спасибо")},
  };
  // Must stop the test on a mismatch, as the loop indexes both lists by the size of the expected
  // one.
  ASSERT_EQ(parsed.document->steps.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(parsed.document->steps[i].code, expected[i].code) << i;
    EXPECT_EQ(parsed.document->steps[i].params, expected[i].params) << i;
  }
  // 30000 in cash and 1 of type3; the discount of -250 is not taken off.
  EXPECT_EQ(parsed.document->paid, 30001);
}

// Every character of code page 866 reaches the register as its byte there,
// the box drawings and signs beyond the letters too: none becomes '?'.
TEST(DocumentTest, TextsAndParamsGoInCodePage866Whole) {
  const Parsed receipt = ParseDocument(json::parse(R"({"type": "receipt", "password": 1,
    "items": [{"sale": {"quantity": "1", "price": "1", "text": "═ 5° √ ■ Ёё №"}}], "payments": {"cash": "1"}})"));
  ASSERT_TRUE(receipt.document) << receipt.rejection.message;
  // A \x escape takes in every hex digit that follows it, so a digit or a letter from a to f must
  // not stand directly after one; here a space, a backslash or the closing quote ends each.
  EXPECT_EQ(receipt.document->steps.front().params, "1,1000,100,1,0,0,0,0,\xCD 5\xF8 \xFB \xFE \xF0\xF1 \xFC");
  // The params of a plain command are already in the register's form: their commas stay separators
  // and are not escaped, only the encoding changes.
  const Parsed command = ParseCommand(json::parse(R"({"code": 23, "params": "1,1,╔══╗"})"));
  ASSERT_TRUE(command.document) << command.rejection.message;
  EXPECT_EQ(command.document->steps.front().params, "1,1,\xC9\xCD\xCD\xBB");
}

TEST(DocumentTest, WhatCannotBeSentIsRejectedBeforeAnything) {
  struct Case {
    const char* doc;
    bool refused;  // false: a bad request
    const char* names;  // a piece of the message
  };
  // 10995116277.76 is 2^40 hundredths, the first value that 40 bits cannot hold, and the much
  // longer sum after it must be refused likewise, not wrapped into a small one. A password of 2^32
  // or a department of 256 counts as a bad request instead.
  const Case cases[] = {
      {R"({"type": "invoice", "password": 1})", false, "type"},
      {R"({"type": "cash_in", "sum": "1.00"})", false, "password"},
      {R"({"type": "cash_in", "password": 1, "sum": 100})", false, "decimal string"},
      {R"({"type": "cash_in", "password": 1, "sum": "1.001"})", false, "at most 2"},
      {R"({"type": "cash_in", "password": 1, "sum": "10995116277.76"})", true, "holds"},
      {R"({"type": "cash_in", "password": 1, "sum": "100000000000000000000000000000.00"})", true, "holds"},
      {R"({"type": "cash_in", "password": 4294967296, "sum": "1"})", false, "password"},
      {R"({"type": "receipt", "password": 1, "items": [], "payments": {}})", false, "items"},
      {R"({"type": "receipt", "password": 1, "items": [{"gift": {}}], "payments": {}})", false, "gift"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"price": "1"}}], "payments": {}})", false, "quantity"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1", "department": 256}}], "payments": {}})", false, "department"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1", "taxes": [1,2]}}], "payments": {}})", false, "taxes"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1", "text": "€"}}], "payments": {}})", false, "cannot print"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1", "text": "a\nb"}}], "payments": {}})", false, "cannot print"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1", "text": "a\u007fb"}}], "payments": {}})", false, "cannot print"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1", "text": "12345678901234567890123456789012345678901"}}], "payments": {}})", true, "longer"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1"}}], "payments": {"bitcoin": "1"}})", false, "bitcoin"},
      {R"({"type": "receipt", "password": 1, "items": [{"sale": {"quantity": "1", "price": "1"}}], "payments": {"cash": "1"}, "discount": "100.00"})", false, "discount"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = ParseDocument(json::parse(c.doc));
    EXPECT_FALSE(parsed.document) << c.doc;
    EXPECT_EQ(parsed.rejection.refused, c.refused) << c.doc;
    // Looks for the expected piece in the message, so that a document rejected for some other
    // reason does not pass.
    EXPECT_NE(parsed.rejection.message.find(c.names), std::string::npos) << c.doc << ": " << parsed.rejection.message;
  }
}

}  // namespace
}  // namespace kaldo::documents
