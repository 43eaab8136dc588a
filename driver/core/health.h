// The register's health as the driver sees it from the calls it executes:
// whether the register answers and since when, its paper and cover as the
// last status answer showed them, whether KALDO.LOG takes lines, the calls
// and failures counted and the last error. Each change of these is one line
// to the driver's standard error (the journal of a service), never one per
// call; a snapshot serves the driver query of the JSON socket.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/wire.h"
#include "support/log.h"

namespace kaldo::core {

// What one executed device command showed.
struct CallOutcome {
  std::uint8_t result = 0;        // the driver's result code
  std::uint8_t device_error = 0;  // the answer's error code (result 0 only)
  std::optional<std::uint16_t> device_flags;  // from a status answer (0x11)
};

// The outcome of `command` from the reply a client gets.
CallOutcome OutcomeOf(std::uint8_t command, const Reply& reply);

struct HealthSnapshot {
  struct Error {
    int result = 0;
    int error = 0;
    std::string text;  // UTF-8: the driver's result text, or the register's of its error code
  };
  std::optional<bool> register_answering;  // nothing before the first exchange
  std::optional<std::int64_t> answering_since;  // Unix seconds
  std::optional<std::int64_t> last_answer;
  std::optional<Error> last_error;
  std::uint64_t calls = 0;
  std::uint64_t failures = 0;  // calls with a result code other than 0
  std::optional<bool> receipt_paper;  // as the last status answer showed
  std::optional<bool> control_paper;
  std::optional<bool> cover_open;
};

class HealthTracker {
 public:
  // `trouble`: the register (or the log) went wrong, else it came right.
  using Sink = std::function<void(std::string_view cp866_line, bool trouble)>;
  using Clock = std::function<std::int64_t()>;  // Unix seconds

  explicit HealthTracker(Sink sink = {}, Clock clock = {});

  void SetSink(Sink sink) { sink_ = std::move(sink); }
  void Record(const CallOutcome& outcome);
  // Whether KALDO.LOG takes lines; also looked at by every Record.
  void RecordLog(support::LogState state);
  HealthSnapshot Snapshot() const { return snapshot_; }

 private:
  // Says `trouble` when `now` is `bad` and was not known to be, `fine` when
  // it stops being `bad`.
  void Change(std::optional<bool>& known, bool now, bool bad, const std::string& trouble, std::string_view fine);
  std::int64_t Now() const;

  Sink sink_;
  Clock clock_;
  HealthSnapshot snapshot_;
  std::optional<bool> log_failing_;
};

// The snapshot's fields as the driver query of the JSON socket gives them
// (times in Unix seconds; null where nothing is known yet).
nlohmann::json HealthJson(const HealthSnapshot& snapshot);

// The daemon's one tracker, fed by every device command the driver executes.
HealthTracker& DriverHealth();

}  // namespace kaldo::core
