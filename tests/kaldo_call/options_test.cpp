// kaldo-call's command line and --stdin request lines.
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace kaldo_call_tool {
namespace {

ParsedOptions Parse(std::vector<std::string_view> args) { return ParseOptions(args); }

TEST(KaldoCallOptions, CommandCodeIsHexadecimalAsTheTablesWriteIt) {
  struct Case {
    std::string_view text;
    std::optional<std::uint8_t> code;
  };
  // At most two digits are allowed after an optional 0x. Signs and surrounding blanks must be
  // refused explicitly, as strtoul and its relatives would accept a leading one. An empty {} means
  // that no code was parsed.
  const Case cases[] = {
      {"11", 0x11}, {"0x11", 0x11}, {"0X11", 0x11}, {"fc", 0xFC}, {"Fc", 0xFC}, {"0", 0x00}, {"00", 0x00},
      {"F", 0x0F},  {"0xff", 0xFF}, {"", {}},       {"0x", {}},   {"100", {}},  {"0x100", {}},
      {"1g", {}},   {"-1", {}},     {" 11", {}},    {"11 ", {}},  {"+11", {}},  {"x11", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCode(c.text), c.code) << "'" << c.text << "'";
}

TEST(KaldoCallOptions, ArgumentsGiveTheRequest) {
  struct Case {
    std::vector<std::string_view> args;
    std::uint8_t vector, code;
    std::string params;
    bool raw, stdin_requests;
  };
  // Without --vector the vector is 0x60. Option parsing stops at CODE or at "--", so "-5" and a
  // later "--raw" arrive as PARAMS. Blanks inside PARAMS are kept, and --stdin leaves code and
  // params at their defaults.
  const Case cases[] = {
      {{"11", "30"}, 0x60, 0x11, "30", false, false},
      {{"0x00"}, 0x60, 0x00, "", false, false},
      {{"--vector", "61", "11", "30"}, 0x61, 0x11, "30", false, false},
      {{"--vector=7f", "11"}, 0x7F, 0x11, "", false, false},
      {{"--raw", "17", "30,1,x"}, 0x60, 0x17, "30,1,x", true, false},
      // PARAMS that look like an option are still PARAMS once CODE is given.
      {{"50", "--raw"}, 0x60, 0x50, "--raw", false, false},
      {{"--", "50", "-5"}, 0x60, 0x50, "-5", false, false},
      {{"17", "30,1, a , b "}, 0x60, 0x17, "30,1, a , b ", false, false},
      {{"--stdin", "--raw", "--vector", "60"}, 0x60, 0x00, "", true, true},
  };
  for (const Case& c : cases) {
    const ParsedOptions p = Parse(c.args);
    ASSERT_TRUE(p.ok) << c.args[0] << ": " << p.error;
    EXPECT_EQ(p.options.vector, c.vector) << c.args[0];
    EXPECT_EQ(p.options.code, c.code) << c.args[0];
    EXPECT_EQ(p.options.params, c.params) << c.args[0];
    EXPECT_EQ(p.options.raw, c.raw) << c.args[0];
    EXPECT_EQ(p.options.stdin_requests, c.stdin_requests) << c.args[0];
  }
}

TEST(KaldoCallOptions, BadUseIsRefusedWithItsReason) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view reason;
  };
  // --vector is stricter than CODE: one digit or a 0x prefix is refused. Since options end at
  // CODE, the --raw after "30" counts as a third argument and not as an option.
  const Case cases[] = {
      {{}, "command code is missing"},
      {{"--raw"}, "command code is missing"},
      {{"17", "30,1,a", "b"}, "too many arguments"},
      {{"11", "30", "--raw"}, "too many arguments"},
      {{"zz", "30"}, "not 'zz'"},
      {{"--vector"}, "--vector needs a value"},
      {{"--vector", "6", "11"}, "not '6'"},
      {{"--vector", "0x60", "11"}, "not '0x60'"},
      {{"--vector=", "11"}, "not ''"},
      {{"--verbose", "11"}, "unknown option '--verbose'"},
      {{"-r", "11"}, "unknown option '-r'"},
      {{"--stdin", "11"}, "--stdin takes its requests from standard input"},
  };
  for (const Case& c : cases) {
    const ParsedOptions p = Parse(c.args);
    EXPECT_FALSE(p.ok) << (c.args.empty() ? "(none)" : c.args[0]);
    // Only part of the message is compared, so its wording may change around the reason.
    EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
  }
}

TEST(KaldoCallOptions, HelpWinsOverEverythingElse) {
  // "--raw --help" has no CODE, which would be an error without --help, so help has to win over
  // the check for missing arguments.
  for (const auto& args : {std::vector<std::string_view>{"--help"}, {"--raw", "--help"}, {"--help", "--stdin"}}) {
    const ParsedOptions p = Parse(args);
    EXPECT_TRUE(p.ok && p.options.help) << p.error;
  }
  EXPECT_NE(UsageText().find("kaldo-call [--vector VV] [--raw] [--json] [--checked] CODE [PARAMS]"), std::string::npos);
}

TEST(KaldoCallOptions, RequestLinesAreCodeSpaceAndParams) {
  struct Case {
    std::string_view line;
    bool ok;
    std::uint8_t code;
    std::string params;
  };
  using namespace std::string_view_literals;
  // Exactly one space separates the code from the params: "17  30" keeps its second space as part
  // of the params, and a leading space is refused. The sv suffix keeps the zero byte inside the
  // view, where a conversion from a plain literal would stop. The literal is split because "\00"
  // would be read as a single octal escape.
  const Case cases[] = {
      {"11 30", true, 0x11, "30"},
      {"0x11 30", true, 0x11, "30"},
      {"00", true, 0x00, ""},
      {"17 30,1,a b c", true, 0x17, "30,1,a b c"},  // the rest of the line, spaces and all
      {"17  30", true, 0x17, " 30"},
      {"80 ", true, 0x80, ""},
      {" 11 30", false, 0, ""},
      {"11,30", false, 0, ""},
      {"status 30", false, 0, ""},
      {"11 3\0" "0"sv, false, 0, ""},  // a zero byte would split the request in two
  };
  for (const Case& c : cases) {
    std::string error;
    const auto request = ParseRequestLine(c.line, error);
    // ASSERT, because the optional is dereferenced below whenever the case expects success.
    ASSERT_EQ(request.has_value(), c.ok) << "'" << c.line << "'";
    if (!c.ok) {
      // A refusal must always give a reason, since the caller has nothing else to show.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(request->code, c.code) << c.line;
    EXPECT_EQ(request->params, c.params) << c.line;
  }
}

}  // namespace
}  // namespace kaldo_call_tool
