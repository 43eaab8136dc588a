// The command line: every option read into its place, a clear error for every
// option that cannot be taken.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "line/options.h"

namespace frsim {
namespace {

// Hands `args` to ParseOptions as they stand, with no program name in front: the first element is
// already an option. Taking the vector by value lets a test write a braced list in the call, and
// the views stay valid because they point at string literals.
bool Parse(std::vector<std::string_view> args, Options& options, std::string& error) {
  return ParseOptions(args, options, error);
}

TEST(LineOptions, EveryOptionLandsInItsPlace) {
  Options options;
  std::string error;
  // One line mixes both spellings, `--port=2` and `--speed 6`. The value `-90061` must be taken as
  // a value although it starts with a dash, and `--fault` comes twice, so the second rule must not
  // wipe out the first.
  ASSERT_TRUE(Parse({"--link",       "/tmp/x/ttyFR",     "--speed", "6",        "--port=2",
                     "--real-time",  "--admin-password", "0042",    "--state",  "st",
                     "--tape=tapes", "--journal",        "j",       "--seed",   "18446744073709551615",
                     "--fault",      "drop-byte=0.25",   "--fault", "vanish@7", "--delay-ms",
                     "250",          "--clock-offset",   "-90061",  "--no-paper", "receipt",
                     "--cover-open", "--control",        "ctl"},
                    options, error))
      << error;
  EXPECT_EQ(options.register_options.clock_offset, -90061);
  // `--no-paper receipt` clears the receipt flag alone; the control flag has to stay set.
  EXPECT_FALSE(options.register_options.printer.receipt_paper);
  EXPECT_TRUE(options.register_options.printer.control_paper);
  EXPECT_TRUE(options.register_options.printer.cover_open);
  EXPECT_EQ(options.control_path, "ctl");
  EXPECT_EQ(options.link_path, "/tmp/x/ttyFR");
  EXPECT_EQ(options.speed_code, std::optional<unsigned>(6));
  EXPECT_EQ(options.device.port, 2);
  EXPECT_TRUE(options.device.real_time);
  EXPECT_EQ(options.register_options.admin_password, "0042");
  EXPECT_EQ(options.register_options.state_file, "st");
  EXPECT_EQ(options.register_options.tape_dir, "tapes");
  EXPECT_EQ(options.journal_path, "j");
  // 2^64 - 1, the largest 64-bit seed. Read through a signed integer or a double it would not come
  // back exactly.
  EXPECT_EQ(options.faults.seed, 18446744073709551615ULL);
  // `=` fills `rate` and `@` fills `once`. 0.25 has an exact binary form, so comparing with == is
  // sound here.
  EXPECT_EQ(options.faults[FaultKind::kDropByte].rate, 0.25);
  EXPECT_EQ(options.faults[FaultKind::kVanish].once, 7u);
  EXPECT_EQ(options.faults.delay_ms, 250u);

  // A fresh object, so no value from the first parse can pass for a default.
  Options defaults;
  ASSERT_TRUE(Parse({"--device", "/dev/ttyS1"}, defaults, error)) << error;
  // Left empty rather than 0, since 0 is itself a speed code that can be asked for.
  EXPECT_EQ(defaults.speed_code, std::nullopt);
  EXPECT_EQ(defaults.device.port, 0);
  EXPECT_EQ(defaults.register_options.admin_password, "99");
  EXPECT_FALSE(defaults.device.real_time);
}

TEST(LineOptions, BadOptionsAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  // Most rows start with a valid `--link a`, leaving the option under test as the one thing wrong.
  // Many values sit just past a limit: speed 7 after 6, password 4294967296 after 2^32 - 1, delay
  // 600001 after 600000. `nan` has its own row because every ordered comparison with it is false,
  // so a test for "below 0 or above 1" alone would let it through. `--link` with nothing after it
  // and `--link=` with an empty value give different messages.
  const Case cases[] = {
      {{}, "give exactly one of --link PATH and --device PATH"},
      {{"--link", "a", "--device", "b"}, "give exactly one of --link PATH and --device PATH"},
      {{"--link"}, "--link needs a value"},
      {{"--link="}, "--link needs a path"},
      {{"--link", "a", "--speed", "7"}, "--speed takes a whole number from 0 to 6, not '7'"},
      {{"--link", "a", "--speed", "-1"}, "--speed takes a whole number from 0 to 6, not '-1'"},
      {{"--link", "a", "--speed", "2x"}, "--speed takes a whole number from 0 to 6, not '2x'"},
      {{"--link", "a", "--port", "3"}, "--port takes a whole number from 0 to 2, not '3'"},
      {{"--link", "a", "--real-time=1"}, "--real-time takes no value"},
      {{"--link", "a", "--admin-password", "12a"}, "--admin-password takes digits only, at most 4294967295"},
      {{"--link", "a", "--admin-password", ""}, "--admin-password takes digits only, at most 4294967295"},
      {{"--link", "a", "--admin-password", "4294967296"}, "--admin-password takes digits only, at most 4294967295"},
      {{"--link", "a", "--seed", "x"}, "--seed takes a whole number from 0 to 18446744073709551615, not 'x'"},
      {{"--link", "a", "--fault", "drop-byte"}, "fault 'drop-byte' needs =RATE or @N"},
      {{"--link", "a", "--fault", "lose-all=1"}, "unknown fault kind 'lose-all'"},
      {{"--link", "a", "--fault", "silent=1.5"}, "fault rate '1.5' of silent is not a number from 0 to 1"},
      {{"--link", "a", "--fault", "silent=nan"}, "fault rate 'nan' of silent is not a number from 0 to 1"},
      {{"--link", "a", "--fault", "delay@0"}, "fault position '0' of delay is not a whole number from 1"},
      {{"--link", "a", "--delay-ms", "600001"}, "--delay-ms takes a whole number from 0 to 600000, not '600001'"},
      {{"--link", "a", "--clock-offset", "1.5"},
       "--clock-offset takes whole seconds, signed, within a century, not '1.5'"},
      {{"--link", "a", "--clock-offset", "9999999999"},
       "--clock-offset takes whole seconds, signed, within a century, not '9999999999'"},
      {{"--link", "a", "--no-paper", "all"}, "--no-paper takes receipt, control or both, not 'all'"},
      {{"--link", "a", "--control", ""}, "--control needs a path"},
      {{"--link", "a", "-v"}, "unknown option '-v'"},
      {{"--link", "a", "extra"}, "unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    Options options;
    // Declared anew for each row, so a message left by an earlier row cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(Parse(c.args, options, error)) << c.error;
    // Compares the whole text, so rewording a message in the parser means changing its row too.
    EXPECT_EQ(error, c.error);
  }
}

TEST(LineOptions, HelpNeedsNoLine) {
  Options options;
  std::string error;
  // Neither `--link` nor `--device` is given, which without `--help` is an error.
  ASSERT_TRUE(Parse({"--help"}, options, error)) << error;
  EXPECT_TRUE(options.help);
  // Walks the table of kinds itself, so a kind added there but not named in the usage text fails
  // here.
  for (const FaultKindName& kind : kFaultKindNames) {
    EXPECT_NE(UsageText().find(kind.name), std::string::npos) << kind.name;
  }
  // Every signal that ends frsim, by name.
  for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"})
    EXPECT_NE(UsageText().find(signal), std::string::npos) << signal;
}

}  // namespace
}  // namespace frsim
