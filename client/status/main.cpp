// kaldo-status: the state of every kaldo driver on the host, from the drivers
// themselves (their JSON sockets), as a table, JSON lines or the Prometheus
// text format; it sends nothing to any register.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "charset.h"
#include "driver_query.h"
#include "report.h"

namespace {

using namespace kaldo_status;

// The default timeout, its meaning and the exit statuses are written out by hand here; keep them
// in step with Options, Parse and the constants in report.h.
constexpr const char* kUsage =
    "Usage: kaldo-status [--json | --prometheus] [--output FILE] [--timeout SECONDS]\n"
    "Shows every kaldo driver of the runtime directories: its vector, process, port and\n"
    "device, since when it runs, whether its register answers and since when, its last\n"
    "answer and last error, the commands it sent and those that failed, and the\n"
    "documents open. It asks each driver on its socket <rundir>/kaldo-VV.json; no\n"
    "command goes to a register.\n"
    "\n"
    "  --json             one JSON object a line, a driver a line\n"
    "  --prometheus       the Prometheus text exposition format, labelled by vector\n"
    "  --output FILE      write to FILE, replaced whole (a temporary file renamed),\n"
    "                     instead of standard output\n"
    "  --timeout SECONDS  how long to wait for each driver's reply (default 10)\n"
    "  --help             show this text\n"
    "\n"
    "The runtime directory is $KALDO_RUNTIME_DIR when set; else both the service's,\n"
    "where this build has one, and $XDG_RUNTIME_DIR/kaldo (or /tmp/kaldo-<uid>).\n"
    "\n"
    "Exit status:\n"
    "  0   every driver answered and no register is known not to answer\n"
    "  1   a register does not answer, or a driver or a runtime directory could not be asked\n"
    "  3   the output could not be written\n"
    "  64  bad use\n";

// kTable also serves Parse as the sign that no format has been chosen yet; no argument selects it
// by name.
enum class Format { kTable, kJson, kPrometheus };

// What the command line asks for. An empty `output` means standard output, and a non-empty `error`
// makes main print the usage and stop before any driver is asked.
struct Options {
  Format format = Format::kTable;
  std::string output;
  std::chrono::milliseconds timeout{10'000};
  bool help = false;
  std::string error;
};

// Goes through all arguments even after an error, so the last error found is the one reported, and
// --help is noticed wherever it stands as an option.
Options Parse(const std::vector<std::string_view>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // An option that needs a value but stands last fails its test below and falls through to the
    // "unknown or incomplete" branch.
    const bool has_value = i + 1 < args.size();
    if (a == "--help") {
      o.help = true;
    } else if (a == "--json" || a == "--prometheus") {
      if (o.format != Format::kTable) o.error = "--json and --prometheus exclude each other";
      o.format = a == "--json" ? Format::kJson : Format::kPrometheus;
    } else if (a == "--output" && has_value) {
      o.output = std::string(args[++i]);
      if (o.output.empty()) o.error = "--output needs a file name";
    } else if (a == "--timeout" && has_value) {
      const std::string value(args[++i]);
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // Trailing characters leave `end` short of the terminator, so "5s" is refused. Writing
      // !(seconds > 0) instead of seconds <= 0 also catches NaN, which strtod accepts, and the
      // upper bound catches infinity.
      if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) {
        o.error = "--timeout takes seconds, more than 0 and at most 3600: " + value;
      } else {
        // Kept in whole milliseconds, the unit AskDriver takes: "2" gives 2000.
        o.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
      }
    } else {
      o.error = "unknown or incomplete argument: " + std::string(a);
    }
  }
  return o;
}

// The table in the terminal's charset; JSON and the exposition format are UTF-8 by definition.
std::string ForTerminal(const std::string& utf8) {
  const std::string charset = kaldo_client::LocaleCharset();
  if (charset == "UTF-8") return utf8;
  // The conversion goes through code page 866 on the way to the terminal's charset. When the text
  // cannot be converted to it, the UTF-8 is returned unchanged.
  const auto cp866 = kaldo_client::ToCp866(utf8, "UTF-8");
  return cp866 ? kaldo_client::FromCp866(*cp866, charset) : utf8;
}

// fwrite may only fill the stdio buffer, so the flush is what brings out an error such as a full
// disk while it can still change the exit status.
bool WriteOut(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this call the process stays in the "C" locale, whatever the environment asks for.
  std::setlocale(LC_ALL, "");
  ::signal(SIGPIPE, SIG_IGN);
  const Options o = Parse(std::vector<std::string_view>(argv + 1, argv + argc));
  // Help comes before the error check, so --help beside a bad argument still prints the usage to
  // standard output and returns 0.
  if (o.help) return WriteOut(kUsage) ? 0 : kOutputFailed;
  if (!o.error.empty()) {
    std::fprintf(stderr, "kaldo-status: %s\n%s", o.error.c_str(), kUsage);
    return kBadUse;
  }
  std::vector<std::string> unreadable;
  std::vector<DriverReport> reports = FindDrivers(RuntimeDirectories(), unreadable);
  // Drivers may be there, unseen: not a clean bill of health.
  for (const std::string& problem : unreadable) std::fprintf(stderr, "kaldo-status: %s\n", problem.c_str());
  // The drivers are asked one after another, each with the full timeout: three that accept the
  // query but stay silent take about 30 s at the default.
  for (DriverReport& r : reports) AskDriver(r, o.timeout);
  std::string text;
  switch (o.format) {
    case Format::kTable:
      text = ForTerminal(Table(reports));
      break;
    case Format::kJson:
      text = JsonLines(reports);
      break;
    case Format::kPrometheus:
      text = Prometheus(reports);
      break;
  }
  // A failed output returns at once, so status 3 takes precedence over whatever the drivers
  // reported.
  if (o.output.empty()) {
    if (!WriteOut(text)) return kOutputFailed;
  } else if (const std::string error = WriteAtomically(o.output, text); !error.empty()) {
    std::fprintf(stderr, "kaldo-status: %s\n", error.c_str());
    return kOutputFailed;
  }
  // An unreadable directory gives status 1 even when all the drivers found have answered. With no
  // drivers and no unreadable directory the status is 0.
  return unreadable.empty() ? ExitStatus(reports) : kNotAnswering;
}
