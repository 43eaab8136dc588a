#include "checked_call.h"

#include <vector>

#include "fields.h"

namespace kaldo_client {
namespace {

constexpr std::uint8_t kVersionQuery = 0x00;
constexpr std::uint8_t kStatus = 0x11;
constexpr std::uint8_t kSubtotal = 0x89;
constexpr std::uint8_t kReceiptClosed = 0x55;  // the subtotal's refusal outside a receipt

// What a reading found: a value to compare, a refusal that leaves nothing to
// compare, or no answer at all.
struct Reading {
  enum class Kind { kValue, kRefused, kFailed } kind = Kind::kFailed;
  std::string value;
  CallOutcome call;
};

Reading Read(Caller& caller, Check check, const std::string& password) {
  const std::uint8_t code = check == Check::kDocument ? kStatus : kSubtotal;
  Reading reading{Reading::Kind::kFailed, {}, caller.Call(code, password)};
  if (reading.call.reply.result != 0) return reading;
  const std::vector<std::string> fields = SplitFields(reading.call.reply.text);
  const Codes codes = CodesOf(fields);
  reading.kind = Reading::Kind::kRefused;
  if (codes.command != code) return reading;
  if (check == Check::kSubtotal && codes.error == kReceiptClosed) {
    reading.kind = Reading::Kind::kValue;
    reading.value = "no receipt";
    return reading;
  }
  const CommandEntry* entry = FindCommand(code);
  const int at = entry ? AnswerField(*entry, check == Check::kDocument ? "document_number" : "subtotal") : -1;
  if (codes.error != 0 || at < 0 || static_cast<std::size_t>(at) >= fields.size()) return reading;
  reading.kind = Reading::Kind::kValue;
  reading.value = fields[static_cast<std::size_t>(at)];
  return reading;
}

// A lost answer: the command was sent and no reply of the register came.
bool AnswerLost(const CallOutcome& call) {
  return call.reply.result == 1 || (call.reply.result < 0 && call.sent);
}

Outcome OutcomeOfReply(std::uint8_t code, const CallOutcome& call) {
  switch (call.reply.result) {
    case 0: {
      const Codes codes = CodesOf(SplitFields(call.reply.text));
      // Another command's answer says nothing of this one.
      if (!codes.Present() || codes.command != code) return Outcome::kCannotTell;
      return codes.error == 0 ? Outcome::kExecuted : Outcome::kNotExecuted;
    }
    case 3:  // the port could not be opened: nothing reached the register
    case 4:  // no valid speed: nothing was sent
      return Outcome::kNotExecuted;
    default:
      return call.reply.result < 0 && !call.sent ? Outcome::kNotExecuted : Outcome::kCannotTell;
  }
}

}  // namespace

Checked CheckedCall(Caller& caller, std::uint8_t code, std::string_view params, const Patience& patience) {
  const CommandEntry* entry = FindCommand(code);
  // The driver would answer "link failure" for a code it cannot frame, after sending nothing.
  if (!entry && code != kVersionQuery) return {{{-1, {}}, EINVAL, false}, Outcome::kNoSuchCommand};
  const Check check = entry ? entry->check : Check::kNone;
  if (check == Check::kNone) {
    Checked checked{caller.Call(code, params), Outcome::kCannotTell};
    checked.outcome = OutcomeOfReply(code, checked.call);
    return checked;
  }
  const std::string password = EscapeField(FirstParam(params));
  Reading before;
  for (int i = 0; i < patience.tries_before && before.kind == Reading::Kind::kFailed; ++i) {
    before = Read(caller, check, password);
  }
  // Without a reading the register is out of reach: the command stays unsent.
  if (before.kind == Reading::Kind::kFailed) return {before.call, Outcome::kNotExecuted};

  Checked checked{caller.Call(code, params), Outcome::kCannotTell};
  if (!AnswerLost(checked.call)) {
    checked.outcome = OutcomeOfReply(code, checked.call);
    return checked;
  }
  if (before.kind != Reading::Kind::kValue) return checked;
  // A register still busy with the command stays silent: ask again while the
  // driver reports no answer. Any other failure ends the asking at once.
  const auto deadline = std::chrono::steady_clock::now() + patience.after;
  Reading after;
  for (int i = 0; i < patience.most_tries_after; ++i) {
    after = Read(caller, check, password);
    if (after.kind != Reading::Kind::kFailed || after.call.reply.result != 1) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (after.kind == Reading::Kind::kValue) {
    checked.outcome = after.value == before.value ? Outcome::kNotExecuted : Outcome::kExecuted;
  }
  return checked;
}

}  // namespace kaldo_client
