// galmin's command line: the vector it calls, as kaldo-call takes it, and
// the driver it reaches with it.
#include "shell/command_line.h"

#include <vector>

#include "galmin/galmin_fixture.h"

namespace galmin_test {
namespace {

using galmin::shell::ParseCommandLine;

// Digits are read as base 16, so "61" becomes 0x61 and not decimal 61. The bad values fail in
// three ways: too short, too long, and of the right length with a letter past f. After each
// refusal the vector is still 0x60.
TEST(CommandLineTest, TakesTheVectorAsTwoHexadecimalDigits) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    int vector;
    std::string error;
  };
  const Case cases[] = {
      {{}, true, 0x60, ""},
      {{"--vector", "61"}, true, 0x61, ""},
      {{"--vector=7f"}, true, 0x7F, ""},
      {{"--vector", "6"}, false, 0x60, "--vector takes two hexadecimal digits, not '6'"},
      {{"--vector", "600"}, false, 0x60, "--vector takes two hexadecimal digits, not '600'"},
      {{"--vector=6g"}, false, 0x60, "--vector takes two hexadecimal digits, not '6g'"},
      {{"--vector"}, false, 0x60, "--vector needs a value"},
      {{"61"}, false, 0x60, "unknown argument '61'"},
  };
  for (const Case& c : cases) {
    const auto line = ParseCommandLine(c.args);
    EXPECT_EQ(line.ok, c.ok) << c.error;
    EXPECT_EQ(line.vector, c.vector) << c.error;
    EXPECT_EQ(line.error, c.error);
  }
}

TEST_F(DriverTest, CallsTheDriverOnTheVectorChosen) {
  driver_ = std::make_unique<kaldo_test::FakeDriver>(dir_.path() + "/kaldo-61.sock");
  galmin::shell::SetVector(0x61);
  EXPECT_EQ(galmin::shell::DriverSocketPath(), dir_.path() + "/kaldo-61.sock");
  galmin::shell::CallDRVI(0x11, std::string("30\0", 3));
  // The chosen vector outlives this test's call. It is put back before the ASSERT, which would
  // leave the test early.
  galmin::shell::SetVector(galmin::shell::kDefaultVector);
  ASSERT_EQ(driver_->Requests().size(), 1u);
  EXPECT_EQ(driver_->Requests()[0].code, 0x11);
}

}  // namespace
}  // namespace galmin_test
