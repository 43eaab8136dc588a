/*
 * Runs commands on the machine and keeps its state in memory and in an optional state file in
 * step. Load comes first, since it takes the file's lock. Execute then saves a changed state
 * before it commits, and Control handles the bench's text commands, of which only a clock move is
 * saved at once.
 */
#include "register/register.h"

#include <sys/stat.h>

#include <charconv>
#include <utility>
#include <vector>

#include "register/machine.h"
#include "register/state_file.h"
#include "register/state_json.h"

namespace frsim {

struct Register::State {
  explicit State(const RegisterOptions& options) : machine(options) {}
  Machine machine;
  StateFileLock lock;  // held from Load on
};

// State is built from the member `options_`, as the parameter has been moved from; this relies on
// `options_` being declared before `state_`.
Register::Register(RegisterOptions options) : options_(std::move(options)), state_(std::make_unique<State>(options_)) {}

// Defined here because unique_ptr needs the complete State to delete it.
Register::~Register() = default;

bool Register::Load(std::string& error) {
  if (options_.state_file.empty()) return true;
  // The lock comes before the read, so that another holder cannot rewrite the file in between.
  if (!state_->lock.Take(options_.state_file, error)) return false;
  struct stat info {};
  if (::stat(options_.state_file.c_str(), &info) != 0) return true;  // a first run starts fresh
  saved_once_ = loaded_ = LoadState(options_.state_file, state_->machine.state(), error);
  if (!loaded_) return false;
  std::int64_t& kept = state_->machine.state().bench_clock;
  // With 3600 kept and 0 given, the clock runs at 0 and 3600 is reported as replaced. Equal
  // offsets leave the file counted as current.
  if (options_.clock_offset && *options_.clock_offset != kept) {
    replaced_clock_offset_ = std::exchange(kept, *options_.clock_offset);
    saved_once_ = false;  // the file holds the offset replaced
  }
  return true;
}

// Saves even when nothing has changed, unlike Execute.
bool Register::Keep(std::string& error) {
  if (options_.state_file.empty()) return true;
  if (!SaveState(state_->machine.state(), options_.state_file, error)) return false;
  saved_once_ = true;
  return true;
}

std::vector<std::uint8_t> Register::Execute(std::span<const std::uint8_t> command) {
  // A full copy, used both to detect a change and to undo one. The qualified name is needed
  // because Register::State hides the other struct.
  const frsim::State before = state_->machine.state();
  std::vector<std::uint8_t> answer = state_->machine.Execute(command);
  // An empty answer or a device error ends here, with neither save nor commit.
  if (answer.size() < 2 || answer[1] != 0) return answer;
  // The file already holds an unchanged state.
  if (!options_.state_file.empty() && !(state_->machine.state() == before && saved_once_)) {
    std::string error;
    if (!SaveState(state_->machine.state(), options_.state_file, error)) {
      // What cannot be kept did not happen: the register's memory failed.
      state_->machine.state() = before;
      return {answer[0], 0x74};
    }
    saved_once_ = true;
  }
  // Commit waits for the save, so a command answered with 0x74 is never committed.
  state_->machine.Commit();
  return answer;
}

ExchangeParams Register::GetExchangeParams(std::uint8_t port) const {
  if (port >= kPorts) return {};
  const PortParams& p = state_->machine.state().ports[port];
  return {p.speed, p.timeout};
}

// A port above 2 or a speed above 6 is ignored silently. Only memory changes here; no save
// follows.
void Register::SetExchangeParams(std::uint8_t port, ExchangeParams params) {
  if (port >= kPorts || params.speed > 6) return;
  state_->machine.state().ports[port] = {params.speed, params.timeout};
}

std::string Register::ParamsText(std::span<const std::uint8_t> command) const { return Machine::ParamsText(command); }

std::string Register::StateJson() const { return frsim::StateJson(state_->machine); }

namespace {

// Splits at blanks, tabs and carriage returns, runs of them counting as one. The words are views
// into `line`, so its text must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t\r");
    words.push_back(line.substr(0, end));
    // The last word has no blank after it, so the rest is dropped by its size; npos would be out
    // of range.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return words;
}

// "+N" or "-N" seconds: the sign says the clock moves, not where to.
bool Seconds(std::string_view text, std::int64_t& value) {
  // Digits are checked from the second character on, so "+-5" and a bare "+" are refused.
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-') ||
      text.find_first_not_of("0123456789", 1) != std::string_view::npos)
    return false;
  const bool behind = text[0] == '-';
  text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  constexpr std::uint64_t kCentury = 100ULL * 366 * 24 * 3600;
  // Catches numbers too big for 64 bits as well as those above the limit of 3,162,240,000 seconds,
  // so the cast and the negation below cannot overflow.
  if (ec != std::errc() || end != text.data() + text.size() || magnitude > kCentury) return false;
  value = behind ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

// Nothing is returned for an empty line or an unknown verb; a known verb with bad arguments gets
// an "error:" reply instead.
std::optional<std::string> Register::Control(std::string_view command) {
  const std::vector<std::string_view> words = Words(command);
  if (words.empty()) return std::nullopt;
  Machine& machine = state_->machine;
  PrinterState& printer = machine.printer();
  const std::string_view verb = words[0];
  if (verb == "state") {
    if (words.size() != 1) return "error: state takes nothing more";
    return StateJson();
  }
  if (verb == "paper") {
    const bool receipt = words.size() == 3 && (words[1] == "receipt" || words[1] == "both");
    const bool control = words.size() == 3 && (words[1] == "control" || words[1] == "both");
    // All words are checked before a flag is set, so a refused command changes nothing. "paper
    // both out" clears both flags.
    if ((!receipt && !control) || (words[2] != "in" && words[2] != "out"))
      return "error: paper takes receipt, control or both, then in or out";
    if (receipt) printer.receipt_paper = words[2] == "in";
    if (control) printer.control_paper = words[2] == "in";
    return "ok";
  }
  if (verb == "cover") {
    if (words.size() != 2 || (words[1] != "open" && words[1] != "closed")) return "error: cover takes open or closed";
    printer.cover_open = words[1] == "open";
    return "ok";
  }
  if (verb == "clock") {
    std::int64_t seconds = 0;
    if (words.size() != 2 || !Seconds(words[1], seconds)) return "error: clock takes seconds, such as +3600 or -60";
    machine.MoveClock(seconds);
    // Kept at once: a power cut must not take the register's clock back.
    if (std::string error; !Keep(error)) {
      // The opposite move takes the clock back when the save fails, so that an error reply means
      // it did not move.
      machine.MoveClock(-seconds);
      return "error: " + error;
    }
    return "ok " + TimeText(machine.Now());
  }
  return std::nullopt;
}

}  // namespace frsim
