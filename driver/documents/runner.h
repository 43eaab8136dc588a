// The step runner: one document (or one command with an id) carried out on
// the register one exchange at a time, each command journaled before it is
// sent and after its answer. It decides what happened from the register's
// own readings (document number, mode and submode, subtotal), never from
// guesses: a lost answer or a driver that stopped halfway is resolved the
// same way, a receipt never left half-made. Paper out waits (polling the
// status at most twice a second), sends 0xB0 once paper is back, and goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "documents/document.h"
#include "documents/journal.h"
#include "documents/register.h"

namespace kaldo::documents {

using Clock = std::chrono::steady_clock;

struct Settings {
  // How long a document may wait (for paper, for the line) before it ends
  // in attention.
  std::chrono::seconds time_limit{300};
  std::chrono::milliseconds poll{500};
};

// What a run is given: no global of the driver.
struct Context {
  Journal* journal = nullptr;
  int vector = 0;  // whose register this is: the journal may serve several
  Execute execute;
  // The parameter text as the journal keeps it, passwords hidden.
  std::function<std::string(std::uint8_t code, std::string_view params)> mask;
  std::function<std::int64_t()> unix_now;
  // Why the driver would not put a command on the line (empty: it would).
  std::function<std::string(std::uint8_t code, std::string_view params)> unsendable;
  Settings settings;
};

struct Progress {
  bool done = false;
  nlohmann::json reply;   // once done: the reply without its id
  Clock::time_point next{};
};

class Run {
 public:
  // A document just taken (`recovery` false), or one the journal holds as
  // open, resolved from the register (`recovery` true).
  Run(Context& context, std::string id, Document document, bool recovery, const Entry* entry = nullptr);

  Progress Advance(Clock::time_point now);
  // Asks a document to end: one waiting for paper is annulled.
  void Cancel() { cancel_ = true; }
  const std::string& id() const { return id_; }

 private:
  enum class Phase { kBefore, kStep, kResolve, kAnnul, kResolveAnnul, kPaper, kAfter, kCommand, kCommandAfter };

  Answer Send(std::uint8_t code, const std::string& params, bool journaled);
  Progress Next(Clock::time_point at) { return Progress{false, {}, at}; }
  Progress End(const std::string& state, nlohmann::json fields, bool unresolved = false);
  Progress Refused(int error, const std::string& message);
  Progress Attention(const std::string& reason, const std::optional<Status>& status, bool unresolved);
  Progress Wait(Phase resume, Clock::time_point now);

  Progress Before(Clock::time_point now);
  Progress DoStep(Clock::time_point now);
  Progress Resolve(Clock::time_point now);
  Progress Annul(Clock::time_point now);
  Progress ResolveAnnul(Clock::time_point now);
  Progress Paper(Clock::time_point now);
  Progress After(Clock::time_point now);
  Progress Command(Clock::time_point now);
  Progress CommandAfter(Clock::time_point now);
  std::optional<std::string> Reading();
  Progress CommandEnd(const std::string& outcome, const Answer& answer, const std::string& message = {});
  Progress Annulled();
  Progress Done(const std::optional<Status>& status, bool print_waiting);
  void RecoverFrom(const Entry& entry);

  Context& context_;
  std::string id_;
  Document document_;
  bool recovery_;
  bool cancel_ = false;
  Phase phase_ = Phase::kBefore;
  Phase resume_ = Phase::kStep;
  std::size_t next_step_ = 0;   // the step to send next
  bool registered_ = false;     // a receipt of ours is open on the register
  std::optional<std::int64_t> document_before_;
  std::optional<std::string> reading_before_;  // a command's reading
  bool reading_refused_ = false;                // the last reading answered with an error
  std::optional<std::int64_t> total_;
  std::optional<std::int64_t> change_;
  std::string annul_reason_;
  int tries_ = 0;
  int resends_ = 0;
  int unmoved_ = 0;  // answers taken whose document number did not move
  bool sent_any_ = false;    // a command of the document reached the journal, so maybe the register
  bool close_sent_ = false;
  bool annul_sent_ = false;
  std::optional<int> refusal_;  // the error that made the receipt annulled
  int journal_n_ = 0;
  std::optional<Clock::time_point> deadline_;
  Answer command_answer_;
};

}  // namespace kaldo::documents
