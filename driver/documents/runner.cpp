/*
 * Carries one document or single command through the register as a state machine: each call of
 * Advance runs the handler of phase_, which either names the next phase and time or ends the
 * document in the journal. A document goes from Before through DoStep to After; a lost answer
 * leads to Resolve, which reads the register's status to learn what really ran, a receipt that
 * cannot go on leads to Annul, and a printer that cannot print leads to Paper. Commands take the
 * shorter path of Command and CommandAfter. The commands that change the register are journaled
 * before they are sent, so RecoverFrom can rebuild the state after a restart and go on from there.
 */
#include "documents/runner.h"

#include <cctype>
#include <cstdlib>

#include "documents/amount.h"
#include "platform/console.h"
#include "platform/text866.h"

namespace kaldo::documents {
namespace {

using nlohmann::json;

constexpr std::uint8_t kCloseCode = 0x85;
constexpr int kReadTries = 3;     // readings of the status in a row before the register counts as silent
constexpr int kResendTries = 2;   // sends of a command found not executed after a lost answer
constexpr std::size_t kAnswerField = 3;  // the first answer field after the operator
constexpr std::size_t kFlagsField = 10;
constexpr std::int64_t kCoverOpen = 1 << 10;
// Outside the driver's own result codes, so that callers can tell "never sent" from "no answer".
constexpr int kJournalFailed = -1;
constexpr std::int64_t kNoReceiptReading = -1;  // a subtotal reading outside a receipt, as journaled

// Whether a result text answers `code`: its first field is that code, two hexadecimal digits.
bool AnswerOf(const Answer& answer, std::uint8_t code) {
  const std::vector<std::string> fields = Fields(answer.text);
  if (fields.empty() || fields[0].size() != 2) return false;
  for (const char c : fields[0]) {
    // strtol alone would also take a sign or a leading space, such as "+5", as a number.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return std::strtol(fields[0].c_str(), nullptr, 16) == code;
}

json StatusJson(const std::optional<Status>& status) {
  if (!status) return json("no answer");
  return json{{"document_number", status->document_number},
              {"mode", status->mode},
              {"submode", status->submode},
              {"receipt_open", status->ReceiptOpen()}};
}

// Whether the document number moved by one document: it has two bytes, and
// after 65535 it may start again at 0 or at 1.
bool NextDocument(std::int64_t before, std::int64_t after) {
  return after == before + 1 || (before == 0xFFFF && (after == 0 || after == 1));
}

std::string StepName(std::size_t index) { return "command " + std::to_string(index + 1); }

}  // namespace

Run::Run(Context& context, std::string id, Document document, bool recovery, const Entry* entry)
    : context_(context), id_(std::move(id)), document_(std::move(document)), recovery_(recovery) {
  // Set before RecoverFrom, which puts its own phase in place of this one.
  if (document_.kind == Kind::kCommand) phase_ = Phase::kBefore;
  if (recovery_ && entry) RecoverFrom(*entry);
}

// Rebuilds from the journaled steps what the stopped run knew. registered_ is not among it:
// Resolve sets that from the register, when it finds the receipt open.
void Run::RecoverFrom(const Entry& entry) {
  document_before_ = entry.document_before;
  const std::vector<StepRecord> steps = context_.journal->Steps(id_);
  // Numbering goes on after the last journaled step, so a command sent during recovery gets a row
  // of its own.
  journal_n_ = steps.empty() ? 0 : steps.back().n;
  sent_any_ = !steps.empty();
  for (const StepRecord& step : steps) {
    const Answer answer{step.result, step.answer};
    // Noted before the check for an answer below: a closing or annulment whose answer was lost may
    // still have run, and Resolve has to allow for it.
    if (step.code == kCloseCode) close_sent_ = true;
    if (step.code == kAnnulCode) annul_sent_ = true;
    if (!step.answered || ErrorOf(answer) != 0) continue;
    // Only an answer with error 0 carries an amount. In "89,00,30,1500" field 3 gives 1500, the
    // sum in hundredths.
    if (step.code == kSubtotalCode) total_ = NumberField(answer, kAnswerField);
    if (step.code == kCloseCode) change_ = NumberField(answer, kAnswerField);
  }
  if (document_.kind == Kind::kCommand) {
    if (document_before_) {
      reading_before_ = *document_before_ == kNoReceiptReading ? "no receipt" : std::to_string(*document_before_);
    }
    // The journal keeps answers in UTF-8 for its readers; the reply converts from the register's code page.
    if (!steps.empty() && steps.back().answered) {
      command_answer_ = Answer{steps.back().result, platform::Cp866(steps.back().answer)};
    }
    phase_ = Phase::kCommandAfter;
    return;
  }
  phase_ = Phase::kResolve;
}

Answer Run::Send(std::uint8_t code, const std::string& params, bool journaled) {
  // Status readings take this path: they change nothing, and polling would fill the journal with
  // rows.
  if (!journaled) return context_.execute(code, params);
  const int n = ++journal_n_;
  // Without its row the command must not go out, since a restart could not know of it. The caller
  // gets kJournalFailed and the register has seen nothing.
  if (!context_.journal->StepSent(id_, n, code, context_.mask(code, params), context_.unix_now())) {
    return Answer{kJournalFailed, {}};
  }
  sent_any_ = true;
  const Answer answer = context_.execute(code, params);
  // A write lost here is resolved like a lost answer: from the register.
  context_.journal->StepAnswered(id_, n, answer.result, platform::Utf8FromCp866(answer.text));
  return answer;
}

Progress Run::End(const std::string& state, json fields, bool unresolved) {
  fields["state"] = state;
  // The replace handler puts a substitute for bytes that are not valid UTF-8; by default dump
  // would throw on them and the document would never end.
  context_.journal->Finish(id_, state, fields.dump(-1, ' ', false, json::error_handler_t::replace), unresolved,
                           context_.unix_now());
  return Progress{true, std::move(fields), {}};
}

// Error 0 stands for a refusal by the driver itself: the reply then has an empty error_text and
// the message explains it.
Progress Run::Refused(int error, const std::string& message) {
  json fields{{"error", error}, {"error_text", error ? ErrorText(error) : std::string()}};
  if (!message.empty()) fields["message"] = message;
  return End("refused", std::move(fields));
}

Progress Run::Attention(const std::string& reason, const std::optional<Status>& status, bool unresolved) {
  return End("attention", json{{"reason", reason}, {"register", StatusJson(status)}}, unresolved);
}

// Parks the run in Paper, which polls the printer and then goes back to the phase `resume`.
// next_step_ stays as it is, so a refused step is sent again.
Progress Run::Wait(Phase resume, Clock::time_point now) {
  phase_ = Phase::kPaper;
  resume_ = resume;
  return Next(now + context_.settings.poll);
}

Progress Run::Advance(Clock::time_point now) {
  // Set once, at the first call, so the time limit covers the document as a whole and does not
  // start afresh with each wait for paper.
  if (!deadline_) deadline_ = now + context_.settings.time_limit;
  // Stopped before anything reached the register: nothing to ask it.
  if (recovery_ && !sent_any_) {
    if (document_.kind == Kind::kCommand) return CommandEnd("not_executed", Answer{1, {}});
    return Refused(0, "the driver stopped before the document was sent");
  }
  // A cancel is heeded here only before the first command. Once steps are running it takes effect
  // in Paper alone, as stopping between two steps would leave a receipt half done.
  if (cancel_ && phase_ == Phase::kBefore) {
    if (document_.kind == Kind::kCommand) return CommandEnd("not_executed", Answer{1, {}}, "cancelled before it was sent");
    return Refused(0, "cancelled before it began");
  }
  switch (phase_) {
    case Phase::kBefore: return document_.kind == Kind::kCommand ? Command(now) : Before(now);
    case Phase::kStep: return DoStep(now);
    case Phase::kResolve: return Resolve(now);
    case Phase::kAnnul: return Annul(now);
    case Phase::kResolveAnnul: return ResolveAnnul(now);
    case Phase::kPaper: return Paper(now);
    case Phase::kAfter: return After(now);
    case Phase::kCommand: return Command(now);
    case Phase::kCommandAfter: return CommandAfter(now);
  }
  return Attention("internal state lost", std::nullopt, false);
}

// Reads the status before anything is sent. It may be asked three times; since nothing has been
// changed yet, each failure here can end as a plain refusal.
Progress Run::Before(Clock::time_point now) {
  const Answer answer = Send(kStatus, document_.password, false);
  const std::optional<int> error = ErrorOf(answer);
  if (!error) {
    if (++tries_ < kReadTries) return Next(now);
    return Refused(0, "the register does not answer; nothing was sent");
  }
  if (*error != 0) return Refused(*error, {});
  const std::optional<Status> status = ReadStatus(answer);
  if (!status) return Refused(0, "the register's status cannot be read; nothing was sent");
  // Resolve takes an open receipt for this document's own and annuls it, so one left by somebody
  // else must be turned away here.
  if (document_.kind == Kind::kReceipt && status->ReceiptOpen()) {
    return Refused(0, "a receipt is already open on the register: annul it (0x88) or close it first");
  }
  // Resolve and After measure against this number. It must be in the journal before the first
  // step: a recovery without it has to assume that the number changed.
  document_before_ = status->document_number;
  if (!context_.journal->SetDocumentBefore(id_, status->document_number)) {
    return Refused(0, "the journal cannot be written; nothing was sent");
  }
  tries_ = 0;
  phase_ = Phase::kStep;
  return Next(now);
}

Progress Run::DoStep(Clock::time_point now) {
  const Step& step = document_.steps[next_step_];
  // Set before sending, because the answer may be lost. On its own it proves nothing: Resolve also
  // wants a changed document number before it believes in the closing.
  if (step.role == Role::kClose) close_sent_ = true;
  const Answer answer = Send(step.code, step.params, true);
  if (answer.result == kJournalFailed) {
    // With no item accepted the document can simply be refused; otherwise the receipt on the
    // register has to be annulled first.
    if (!registered_) return Refused(0, "the journal cannot be written; nothing was sent");
    annul_reason_ = "the journal cannot be written";
    phase_ = Phase::kAnnul;
    return Next(now);
  }
  // The port could not be opened, or no speed: nothing reached the register.
  if (answer.result == 3 || answer.result == 4) {
    // The first step is refused at once, so the till can try again. Later ones wait for the line
    // and send the same step again.
    if (!registered_ && next_step_ == 0) return Refused(0, "the register's line cannot be used (result " + std::to_string(answer.result) + "); nothing was sent");
    return Wait(Phase::kStep, now);
  }
  const std::optional<int> error = ErrorOf(answer);
  // No answer, or one without a readable error code: the step may or may not have run, so it is
  // not repeated before Resolve has looked at the register.
  if (!error) {
    phase_ = Phase::kResolve;
    tries_ = 0;
    return Next(now);
  }
  if (*error == 0) {
    // From here until the closing is accepted, a failure has to annul the receipt rather than just
    // refuse the document.
    if (step.role == Role::kItem) registered_ = true;
    if (step.role == Role::kSubtotal) {
      total_ = NumberField(answer, kAnswerField);
      // A lost frame answered with the last answer of the same code looks
      // like its own: the register's sum is what tells that an item is missing.
      if (total_ != document_.total) {
        annul_reason_ = "the register's subtotal " + (total_ ? FormatDecimal(*total_, 2) : std::string("(unreadable)")) +
                        " differs from the document's total " + FormatDecimal(document_.total, 2) +
                        ": an item's command was not executed as answered";
        phase_ = Phase::kAnnul;
        return Next(now);
      }
    }
    if (step.role == Role::kClose) {
      change_ = NumberField(answer, kAnswerField);
      registered_ = false;
    }
    // Each accepted step gives the next one its full number of resends.
    resends_ = 0;
    if (++next_step_ == document_.steps.size()) {
      phase_ = Phase::kAfter;
      tries_ = 0;
    }
    return Next(now);
  }
  // These errors mean the step did not run, so it can be sent again unchanged once the printer is
  // ready.
  if (PrinterWaits(*error)) return Wait(Phase::kStep, now);
  if (document_.kind == Kind::kReceipt && registered_) {
    annul_reason_ = "the register refused " + StepName(next_step_) + " (code " + std::to_string(step.code) +
                    "): error " + std::to_string(*error) + " " + ErrorText(*error);
    // Kept for Annulled, so that the till gets the refusal's code and text and not only the news
    // of an annulment.
    refusal_ = *error;
    phase_ = Phase::kAnnul;
    return Next(now);
  }
  return Refused(*error, {});
}

// Finds out from the register what became of a command whose answer was lost, or of a document the
// driver stopped in. The open receipt and the document number decide between sending again, going
// on, annulling and giving up.
Progress Run::Resolve(Clock::time_point now) {
  const Answer answer = Send(kStatus, document_.password, false);
  const std::optional<Status> status = ReadStatus(answer);
  if (!status) {
    if (++tries_ < kReadTries) return Next(now);
    // Marked unresolved: the document's fate is open only because the register is silent.
    return Attention(recovery_ ? "the register does not answer; the driver asks again when it does"
                               : "an answer was lost and the register does not answer; the driver asks again when it does",
                     std::nullopt, true);
  }
  tries_ = 0;
  // Without a number from before, nothing can show that the register stood still, so it counts as
  // changed.
  const bool changed = !document_before_ || status->document_number != *document_before_;
  if (document_.kind == Kind::kReceipt) {
    // The subtotal changes nothing: asked again rather than the receipt lost.
    const bool subtotal = !recovery_ && next_step_ < document_.steps.size() &&
                          document_.steps[next_step_].role == Role::kSubtotal;
    // After the second resend this falls through to the annulment below. next_step_ may already be
    // past the last step when After leads here, hence the bound in the condition above.
    if (status->ReceiptOpen() && subtotal && ++resends_ <= kResendTries) {
      phase_ = Phase::kStep;
      return Next(now);
    }
    if (status->ReceiptOpen()) {
      // The lost answer may have been that of the first item, so an open receipt counts as one
      // with items.
      registered_ = true;
      // A reason already given, such as After's about the unmoved number, is kept.
      if (annul_reason_.empty()) {
        annul_reason_ = recovery_ ? "the driver stopped inside the receipt" : "an answer was lost inside the receipt";
      }
      phase_ = Phase::kAnnul;
      return Next(now);
    }
    // An annulment sent and no receipt open: it ran (and counted a document).
    if (annul_sent_) {
      if (annul_reason_.empty()) annul_reason_ = "the driver stopped while annulling the receipt";
      return Annulled();
    }
    // Receipt gone and number changed: the closing ran. After still checks that the number moved
    // by exactly one document.
    if (close_sent_ && changed) {
      phase_ = Phase::kAfter;
      return Next(now);
    }
    // Either another document was counted or accepted items vanished without a closing. Sending
    // again could register the sale twice, so a person has to look.
    if (changed || registered_) {
      return Attention("the receipt begun is no longer open, and the register's document number says it was not closed",
                       status, false);
    }
    // Nothing of the receipt reached the register.
  } else if (changed) {
    // Outside a receipt the number alone tells: 41 before and 42 now means the document ran and
    // only its answer was lost.
    phase_ = Phase::kAfter;
    return Next(now);
  }
  if (recovery_) return Refused(0, "the driver stopped before anything was registered");
  // resends_ reaches 1 and 2 for the two repeated sends; the third time round ends the document
  // with nothing registered.
  if (++resends_ > kResendTries) return Refused(0, "the register did not answer; nothing was registered");
  phase_ = Phase::kStep;
  return Next(now);
}

Progress Run::Annul(Clock::time_point now) {
  // Set before sending: if the answer is lost and no receipt is open afterwards, Resolve can tell
  // an annulment from a closing.
  annul_sent_ = true;
  const Answer answer = Send(kAnnulCode, document_.password, true);
  if (answer.result == kJournalFailed) {
    return Attention("the journal cannot be written; the receipt stays open: annul it (0x88)", std::nullopt, false);
  }
  if (answer.result == 3 || answer.result == 4) return Wait(Phase::kAnnul, now);
  const std::optional<int> error = ErrorOf(answer);
  if (error == 0) return Annulled();
  if (error && PrinterWaits(*error)) return Wait(Phase::kAnnul, now);
  // kNoReceipt is not a failure here: an earlier annulment whose answer was lost may have run. It
  // goes on to ResolveAnnul like a lost answer, and the status decides.
  if (error && *error != kNoReceipt) {
    return Attention("the receipt cannot be annulled: error " + std::to_string(*error) + " " + ErrorText(*error) +
                         "; it stays open",
                     std::nullopt, false);
  }
  phase_ = Phase::kResolveAnnul;
  tries_ = 0;
  return Next(now);
}

Progress Run::Annulled() {
  json fields{{"reason", annul_reason_}};
  // refusal_ is set only when a refused step caused the annulment; after a cancel or a lost answer
  // the reply carries the reason alone.
  if (refusal_) {
    fields["error"] = *refusal_;
    fields["error_text"] = ErrorText(*refusal_);
  }
  return End("annulled", std::move(fields));
}

Progress Run::ResolveAnnul(Clock::time_point now) {
  const Answer answer = Send(kStatus, document_.password, false);
  const std::optional<Status> status = ReadStatus(answer);
  if (!status) {
    if (++tries_ < kReadTries) return Next(now);
    return Attention("the annulment's answer was lost and the register does not answer; the driver asks again when it does",
                     std::nullopt, true);
  }
  if (!status->ReceiptOpen()) return Annulled();
  // The count goes on from any resends already spent on the step before, so fewer annulments may
  // be repeated than kResendTries.
  if (++resends_ > kResendTries) return Attention("the receipt cannot be annulled; it stays open", status, false);
  phase_ = Phase::kAnnul;
  return Next(now);
}

// Polls the status until the printer can print, then returns to resume_. It is also where a
// waiting document can be cancelled or run out of time.
Progress Run::Paper(Clock::time_point now) {
  const bool receipt_closed = resume_ == Phase::kAfter;
  // A closed receipt can no longer be cancelled, and one being annulled is already on its way out.
  if (cancel_ && !receipt_closed && resume_ != Phase::kAnnul) {
    if (!registered_) return Refused(0, "cancelled while waiting; nothing was registered");
    annul_reason_ = "cancelled while waiting for paper";
    // Only the target changes: the annulment prints too, so it still waits until the printer is
    // ready.
    resume_ = Phase::kAnnul;
  }
  const Answer answer = Send(kStatus, document_.password, false);
  const std::optional<Status> status = ReadStatus(answer);
  if (now >= *deadline_) {
    // The sale is complete and only its print is missing, so this ends as done, with print_waiting
    // set, and not as a failure.
    if (receipt_closed) return Done(status, true);
    // The command it waits to send again was refused, or never reached the register.
    if (!registered_ && resume_ == Phase::kStep) {
      return Refused(0, "waited longer than the time limit for the printer (paper, cover) or the line; nothing was registered");
    }
    return Attention("waited longer than the time limit for the printer (paper, cover) or the line", status, false);
  }
  if (!status) return Next(now + context_.settings.poll);
  if (status->submode == 3) {
    // Its own answer is not looked at; the next poll shows whether printing went on.
    Send(kContinuePrint, document_.password, true);
    return Next(now + context_.settings.poll);
  }
  // A mask on the flags field: 1027 & 1024 gives 1024, so the cover is open; 3 & 1024 gives 0. A
  // missing field counts as closed.
  const bool cover_open = (NumberField(answer, kFlagsField).value_or(0) & kCoverOpen) != 0;
  if (status->submode != 0 || cover_open) return Next(now + context_.settings.poll);
  // The step starts with a fresh count of silent readings, as those before the wait say nothing
  // about now.
  phase_ = resume_;
  tries_ = 0;
  return Next(now);
}

// Confirms by the document number that the document really ran, since an answer with error 0 can
// be a stale one. Only then is it reported as done.
Progress Run::After(Clock::time_point now) {
  const Answer answer = Send(kStatus, document_.password, false);
  const std::optional<Status> status = ReadStatus(answer);
  if (!status) {
    if (++tries_ < kReadTries) return Next(now);
    // The steps were accepted or Resolve saw their effect, so silence now costs only the document
    // number, which the reply gives as null.
    return Done(std::nullopt, false);
  }
  // The closing's print was cut by paper out: finish it before saying done.
  if (status->submode == 2 || status->submode == 3) return Wait(Phase::kAfter, now);
  if (document_before_ && !NextDocument(*document_before_, status->document_number)) {
    if (status->document_number != *document_before_) {
      return Attention("the register's document number moved from " + std::to_string(*document_before_) + " to " +
                           std::to_string(status->document_number) + ", not by the one document",
                       status, false);
    }
    // Answered, yet not run: the answer was an earlier one of the same code.
    if (document_.kind == Kind::kReceipt) {
      // DoStep cleared this when the closing was answered. With it set again, Resolve annuls a
      // receipt still open, or asks for attention if none is.
      registered_ = true;
      annul_reason_ = "the closing was answered but the register's document number did not move";
    } else {
      // The whole document is to be sent again from its first step, once Resolve has confirmed
      // that the number stands still.
      next_step_ = 0;
    }
    // Needs a counter of its own: DoStep sets resends_ back to 0 at each accepted step, so a
    // register that keeps repeating old answers would hold the run in a circle.
    if (++unmoved_ > kResendTries) {
      return Attention("the register answers the document's command, yet its document number does not move", status,
                       false);
    }
    phase_ = Phase::kResolve;
    tries_ = 0;
    return Next(now);
  }
  return Done(status, false);
}

Progress Run::Done(const std::optional<Status>& status, bool print_waiting) {
  json fields{{"document_number", status ? json(status->document_number) : json(nullptr)}};
  if (document_.kind == Kind::kReceipt) {
    // What the closing took: the subtotal before it is the total only without a discount on the whole receipt.
    std::optional<std::int64_t> total;
    // Paid 2000 and change 500 make a total of 1500, whatever the discount. With the change
    // unknown and no discount, the subtotal 1500 gives the change as 2000 - 1500 = 500. With a
    // discount and no change both stay null.
    if (change_) {
      total = document_.paid - *change_;
    } else if (total_ && document_.discount == 0) {
      total = total_;
    }
    std::optional<std::int64_t> change = change_;
    if (!change && total) change = document_.paid - *total;
    fields["total"] = total ? json(FormatDecimal(*total, 2)) : json(nullptr);
    fields["change"] = change ? json(FormatDecimal(*change, 2)) : json(nullptr);
  }
  if (print_waiting) fields["print_waiting"] = true;
  return End("done", std::move(fields));
}

// Takes the value the command is expected to change, as text, so that readings before and after
// can be compared. nullopt means either silence or a refusal; reading_refused_ tells which.
std::optional<std::string> Run::Reading() {
  const Check check = CheckOf(document_.steps.front().code);
  const bool document = check == Check::kDocument;
  const Answer answer = Send(document ? kStatus : kSubtotalCode, document_.password, false);
  const std::optional<int> error = ErrorOf(answer);
  reading_refused_ = false;
  if (!error) return std::nullopt;
  // An answer in its own right: a command that opens a receipt moves the reading from "no receipt"
  // to a sum.
  if (!document && *error == kNoReceipt) return "no receipt";
  reading_refused_ = *error != 0;
  if (*error != 0) return std::nullopt;
  if (document) {
    const std::optional<Status> status = ReadStatus(answer);
    if (!status) return std::nullopt;
    return std::to_string(status->document_number);
  }
  const auto subtotal = NumberField(answer, kAnswerField);
  if (!subtotal) return std::nullopt;
  return std::to_string(*subtotal);
}

Progress Run::Command(Clock::time_point now) {
  const Step& step = document_.steps.front();
  const Check check = CheckOf(step.code);
  if (phase_ == Phase::kBefore && check != Check::kNone) {
    reading_before_ = Reading();
    // A reading the register refuses (a password that may not read the
    // status) leaves nothing to compare, yet the command goes: its own answer
    // tells the till what the register says of it; a lost one cannot be told.
    if (!reading_before_ && !reading_refused_) {
      if (++tries_ < kReadTries - 1) return Next(now);
      return CommandEnd("not_executed", Answer{1, {}});
    }
    if (reading_before_) {
      // The journal's field holds a number, so "no receipt" is stored as -1; RecoverFrom turns it
      // back into the text.
      const std::int64_t value = *reading_before_ == "no receipt" ? kNoReceiptReading : std::stoll(*reading_before_);
      context_.journal->SetDocumentBefore(id_, value);
    }
  }
  phase_ = Phase::kCommand;
  const Answer answer = Send(step.code, step.params, true);
  if (answer.result == kJournalFailed) return CommandEnd("not_executed", Answer{1, {}});
  command_answer_ = answer;
  // With 3 or 4 the command never reached the register, so these need no second reading. Result 0
  // is judged by its error code, and one that cannot be read leaves the outcome open.
  if (answer.result == 0 || answer.result == 3 || answer.result == 4) {
    const std::optional<int> error = ErrorOf(answer);
    // Another command's answer says nothing of this one.
    if (answer.result == 0 && !AnswerOf(answer, step.code)) return CommandEnd("cannot_tell", answer);
    if (answer.result != 0 || (error && *error != 0)) return CommandEnd("not_executed", answer);
    return CommandEnd(error ? "executed" : "cannot_tell", answer);
  }
  if (answer.result != 1) return CommandEnd("executed", answer);  // the version query's 0xBB
  // The answer was lost and no reading shows this command's effect, so asking the register again
  // would tell nothing.
  if (check == Check::kNone) return CommandEnd("cannot_tell", answer);
  phase_ = Phase::kCommandAfter;
  tries_ = 0;
  return Next(now);
}

Progress Run::CommandAfter(Clock::time_point now) {
  // Recovered with its answer journaled: nothing left to ask.
  if (recovery_ && command_answer_.result != 1) {
    const std::optional<int> error = ErrorOf(command_answer_);
    return CommandEnd(command_answer_.result == 0 && error == 0 ? "executed" : "not_executed", command_answer_);
  }
  // A reading from before may be missing because the register refused it; then there is nothing to
  // compare with.
  if (!reading_before_ || CheckOf(document_.steps.front().code) == Check::kNone) {
    return CommandEnd("cannot_tell", command_answer_);
  }
  const std::optional<std::string> after = Reading();
  if (!after) {
    if (++tries_ < kReadTries) return Next(now);
    return CommandEnd("cannot_tell", command_answer_);
  }
  // 41 before and 42 after means executed; 41 both times means the command never ran.
  return CommandEnd(*after == *reading_before_ ? "not_executed" : "executed", command_answer_);
}

// The journal state is "done" whatever the outcome, since the till reads success or failure from
// the outcome field. The reply text is filled only for result 0.
Progress Run::CommandEnd(const std::string& outcome, const Answer& answer, const std::string& message) {
  const bool answered = answer.result == 0;
  json fields{{"outcome", outcome},
              {"result", answer.result},
              {"reply", answered ? platform::Utf8FromCp866(answer.text) : std::string()}};
  if (!message.empty()) fields["message"] = message;
  return End("done", std::move(fields));
}

}  // namespace kaldo::documents
