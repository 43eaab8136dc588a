#include "line/options.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>

#include "register/paper.h"
#include "register/state.h"

namespace frsim {
namespace {

// from_chars stops at the first character that is no digit, so the comparison with the end of the
// text is what refuses "12x". A sign is refused too, as the type is unsigned. A number above `max`
// has already been stored in `value` when this returns false, so callers read it only after true.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// Fills `number` when the value is a whole number up to `max`.
template <typename T>
bool ReadNumber(std::string_view name, std::string_view value, std::uint64_t max, T& number, std::string& error) {
  std::uint64_t parsed = 0;
  if (!ParseNumber(value, max, parsed)) {
    error = std::string(name) + " takes a whole number from 0 to " + std::to_string(max) + ", not '" +
            std::string(value) + "'";
    return false;
  }
  // The cast loses nothing as long as `max` fits in T, which each caller has to see to.
  number = static_cast<T>(parsed);
  return true;
}

// Passwords travel in a 4-byte field.
bool ReadPassword(std::string_view name, std::string_view value, std::string& password, std::string& error) {
  std::uint64_t parsed = 0;
  // Ten characters is the length of 4294967295, and leading zeros count: "0000000099" passes, the
  // same with one more zero does not. The message leaves the value out, unlike those of the other
  // readers, so a mistyped password is not repeated in it.
  if (value.size() > 10 || value.find_first_not_of("0123456789") != std::string_view::npos ||
      !ParseNumber(value, std::numeric_limits<std::uint32_t>::max(), parsed)) {
    error = std::string(name) + " takes digits only, at most 4294967295";
    return false;
  }
  // The text is kept as typed, leading zeros included; the parsed number served only for the range
  // check.
  password = value;
  return true;
}

bool ReadSeconds(std::string_view name, std::string_view value, std::int64_t& seconds, std::string& error) {
  // Every year is counted as 366 days, which gives 3162240000 seconds. That is more than 32 bits
  // hold, hence the 64-bit arithmetic.
  constexpr std::int64_t kCentury = 100LL * 366 * 24 * 3600;
  std::string_view digits = value;
  // from_chars takes a leading minus but no plus, so "+90" is read as "90".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || parsed < -kCentury ||
      parsed > kCentury) {
    error = std::string(name) + " takes whole seconds, signed, within a century, not '" + std::string(value) + "'";
    return false;
  }
  seconds = parsed;
  return true;
}

bool ReadTapes(std::string_view name, std::string_view value, PrinterState& printer, std::string& error) {
  const bool receipt = value == "receipt" || value == "both";
  const bool control = value == "control" || value == "both";
  if (!receipt && !control) {
    error = std::string(name) + " takes receipt, control or both, not '" + std::string(value) + "'";
    return false;
  }
  // The flags are only ever cleared here, so repeated options add up: receipt in one and control
  // in another leave both tapes without paper.
  if (receipt) printer.receipt_paper = false;
  if (control) printer.control_paper = false;
  return true;
}

// An empty path has to be refused here, since ParseOptions takes an empty link or device path to
// mean that the option was not given.
bool ReadPath(std::string_view name, std::string_view value, std::string& path, std::string& error) {
  if (value.empty()) {
    error = std::string(name) + " needs a path";
    return false;
  }
  path = value;
  return true;
}

using Reader = std::function<bool(Options&, std::string_view name, std::string_view value, std::string& error)>;

// `takes_value` decides whether ParseOptions looks for a value at all; the reader of an option
// without one is called with an empty text.
struct OptionEntry {
  std::string_view name;
  bool takes_value;
  Reader read;
};

// The std::function members mean that this table is filled at program start, so ParseOptions must
// not run from another file's static initializers. A new option needs an entry here and its lines
// in UsageText.
const OptionEntry kOptionTable[] = {
    {"--link", true, [](Options& o, auto n, auto v, auto& e) { return ReadPath(n, v, o.link_path, e); }},
    {"--device", true, [](Options& o, auto n, auto v, auto& e) { return ReadPath(n, v, o.device_path, e); }},
    {"--speed", true,
     [](Options& o, auto n, auto v, auto& e) {
       unsigned code = 0;
       // The bound is the last index of kSpeedCodeBaud, so an accepted code has a rate: seven
       // entries allow 0 to 6, and 6 is 115200 baud.
       if (!ReadNumber(n, v, kSpeedCodeBaud.size() - 1, code, e)) return false;
       o.speed_code = code;
       return true;
     }},
    {"--port", true,
     [](Options& o, auto n, auto v, auto& e) { return ReadNumber(n, v, kPorts - 1, o.device.port, e); }},
    {"--real-time", false,
     [](Options& o, auto, auto, auto&) {
       o.device.real_time = true;
       return true;
     }},
    {"--admin-password", true,
     [](Options& o, auto n, auto v, auto& e) { return ReadPassword(n, v, o.register_options.admin_password, e); }},
    {"--state", true,
     [](Options& o, auto n, auto v, auto& e) { return ReadPath(n, v, o.register_options.state_file, e); }},
    {"--tape", true,
     [](Options& o, auto n, auto v, auto& e) { return ReadPath(n, v, o.register_options.tape_dir, e); }},
    {"--clock-offset", true,
     [](Options& o, auto n, auto v, auto& e) {
       std::int64_t seconds = 0;
       if (!ReadSeconds(n, v, seconds, e)) return false;
       o.register_options.clock_offset = seconds;
       return true;
     }},
    {"--no-paper", true,
     [](Options& o, auto n, auto v, auto& e) { return ReadTapes(n, v, o.register_options.printer, e); }},
    {"--cover-open", false,
     [](Options& o, auto, auto, auto&) {
       o.register_options.printer.cover_open = true;
       return true;
     }},
    {"--journal", true, [](Options& o, auto n, auto v, auto& e) { return ReadPath(n, v, o.journal_path, e); }},
    {"--control", true, [](Options& o, auto n, auto v, auto& e) { return ReadPath(n, v, o.control_path, e); }},
    {"--seed", true,
     [](Options& o, auto n, auto v, auto& e) {
       // With the type's own maximum as the bound, a larger number such as 18446744073709551616 is
       // caught by from_chars as out of range.
       return ReadNumber(n, v, std::numeric_limits<std::uint64_t>::max(), o.faults.seed, e);
     }},
    {"--fault", true, [](Options& o, auto, auto v, auto& e) { return ParseFaultRule(v, o.faults, e); }},
    {"--delay-ms", true,
     [](Options& o, auto n, auto v, auto& e) { return ReadNumber(n, v, 600000, o.faults.delay_ms, e); }},
    {"--help", false,
     [](Options& o, auto, auto, auto&) {
       o.help = true;
       return true;
     }},
};

// Names must match in full, so a shortened "--dev" is not found. The pointer leads into the table
// and stays valid while the program runs.
const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& entry : kOptionTable) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

// `args` must not contain the program's own name: parsing starts at index 0, where it would be
// refused as an unexpected argument.
bool ParseOptions(std::span<const std::string_view> args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    // The split is at the first equals sign, so "--fault=drop-byte=0.5" gives the name "--fault"
    // and the value "drop-byte=0.5". An argument without the leading dashes stays whole and
    // appears whole in the error.
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionEntry* entry = FindOption(name);
    if (entry == nullptr) {
      error = name.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                    : "unexpected argument '" + std::string(name) + "'";
      return false;
    }
    // An empty value counts as a value, so "--help=" is refused as well.
    if (!entry->takes_value && value) {
      error = std::string(name) + " takes no value";
      return false;
    }
    if (entry->takes_value && !value) {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it starts with, which lets "--clock-offset -30" work;
      // advancing `i` keeps it from being read as an option again.
      value = args[++i];
    }
    if (!entry->read(options, name, value.value_or(""), error)) return false;
  }
  // Help lifts the need for a line, but only after all arguments were read, so an unknown option
  // beside --help is still an error.
  if (options.help) return true;
  // Both sides are true when neither path was given and false when both were; they differ only
  // when exactly one is set.
  if (options.link_path.empty() == options.device_path.empty()) {
    error = "give exactly one of --link PATH and --device PATH";
    return false;
  }
  return true;
}

std::string UsageText() {
  std::string kinds;
  for (const FaultKindName& entry : kFaultKindNames) {
    kinds += "      " + std::string(entry.name) + std::string(16 - entry.name.size(), ' ') + std::string(entry.effect) +
             "\n";
  }
  return "Usage: frsim (--link PATH | --device PATH) [OPTION]...\n"
         "A fiscal register simulator on a serial line.\n"
         "\n"
         "Line:\n"
         "  --link PATH             create a pseudo-terminal, reachable as the symbolic link PATH\n"
         "                          (removed at exit)\n"
         "  --link tcp://HOST:PORT  serve the line on a TCP socket instead, as a raw serial\n"
         "                          device server does (one client at a time; PORT 0: any)\n"
         "  --device PATH           serve an existing terminal device instead\n"
         "  --speed CODE            speed code 0..6: 2400, 4800, 9600, 19200, 38400, 57600 or\n"
         "                          115200 baud; frsim answers only at this rate (default: the\n"
         "                          speed kept in --state, else 0)\n"
         "  --port N                the device port number of this line, 0..2 (default 0)\n"
         "  --real-time             send at the line's baud rate instead of at once\n"
         "Register:\n"
         "  --admin-password DIGITS the administrator's password (default 99)\n"
         "  --state FILE            keep the register in FILE across restarts\n"
         "  --tape DIR              write the receipt and control tapes into DIR\n"
         "Testing:\n"
         "  --journal FILE          append a line per executed command: time, sequence number,\n"
         "                          code, error code, parameters (passwords masked)\n"
         "  --control PATH          take test bench commands on the Unix socket PATH (mode 0600):\n"
         "                          paper, cover, clock, fault KIND, state; pause before|after N,\n"
         "                          wait, resume, drop, power-cut (hold the line at command N)\n"
         "  --clock-offset SECONDS  run the register's clock this far ahead (negative: behind);\n"
         "                          replaces the offset kept in --state\n"
         "  --no-paper TAPE         start with no paper in TAPE: receipt, control or both\n"
         "  --cover-open            start with the printer's cover open\n"
         "  --seed N                seed of the fault injection (default 0)\n"
         "  --fault KIND=RATE       inject KIND at each of its opportunities with chance RATE (0..1)\n"
         "  --fault KIND@N          inject KIND once, at its Nth opportunity\n"
         "  --delay-ms N            how long the delay fault holds an answer back (default 1000)\n"
         "    fault kinds:\n" +
         kinds +
         "  --help                  show this text\n"
         "\n"
         "SIGTERM, SIGINT and SIGHUP end frsim cleanly (status 0). Status 1: a line, journal,\n"
         "state file or control socket that cannot be set up or kept; 2: a bad option; 3: a\n"
         "power cut (the power-cut fault, or power-cut on the control socket).\n";
}

}  // namespace frsim
