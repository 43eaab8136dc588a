#include "core/health.h"

#include <ctime>

#include "documents/register.h"
#include "platform/dos_files.h"
#include "platform/text866.h"
#include "support/utils.h"

namespace kaldo::core {
namespace {

constexpr std::uint8_t kStatusCommand = 0x11;
constexpr const char* kLogName = "KALDO.LOG";
constexpr int kFlagsField = 11;  // of the status answer's result string, 1-based

// The status answer's device flags.
constexpr std::uint16_t kControlRollBit = 1u << 0;
constexpr std::uint16_t kReceiptRollBit = 1u << 1;
constexpr std::uint16_t kCoverRaisedBit = 1u << 10;

// The driver's result codes, as its clients show them.
constexpr const char* kResultTexts[] = {
    "eOk: Все нормально",
    "eBad: Нет связи",
    "eReply: нет ответа",
    "eComBusy: Не могу открыть Сом-порт",
    "eBaudRate: Не правильно задана скорость",
};

std::string ResultText(std::uint8_t result) {
  return result < std::size(kResultTexts) ? kResultTexts[result] : "Неизвестный код ошибки";
}

// Field `n` (1-based) of a result string; "/" makes the next byte literal.
std::optional<std::string> Field(std::string_view text, int n) {
  std::string field;
  int at = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size()) {
      if (at == n) field += text[i + 1];
      ++i;
    } else if (c == ',') {
      if (at == n) return field;
      ++at;
    } else if (at == n) {
      field += c;
    }
  }
  if (at == n) return field;
  return std::nullopt;
}

std::optional<std::uint8_t> HexByte(const std::optional<std::string>& field) {
  if (!field || field->size() != 2) return std::nullopt;
  const auto value = support::ParseInt32("$" + *field);
  if (!value || *value < 0 || *value > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

}  // namespace

CallOutcome OutcomeOf(std::uint8_t command, const Reply& reply) {
  CallOutcome outcome;
  outcome.result = reply.al;
  if (reply.al != 0) return outcome;
  outcome.device_error = HexByte(Field(reply.text, 2)).value_or(0);
  if (command == kStatusCommand && outcome.device_error == 0) {
    if (const auto flags = Field(reply.text, kFlagsField)) {
      const auto value = support::ParseInt32(*flags);
      if (value && *value >= 0 && *value <= 0xFFFF) outcome.device_flags = static_cast<std::uint16_t>(*value);
    }
  }
  return outcome;
}

HealthTracker::HealthTracker(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

std::int64_t HealthTracker::Now() const { return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr)); }

void HealthTracker::Change(std::optional<bool>& known, bool now, bool bad, const std::string& trouble,
                           std::string_view fine) {
  const bool changed = known != now;
  const bool was_known = known.has_value();
  known = now;
  if (!changed || !sink_) return;
  if (now == bad) {
    sink_(trouble, true);
  } else if (was_known) {
    sink_(platform::Cp866(fine), false);
  }
}

void HealthTracker::Record(const CallOutcome& outcome) {
  HealthSnapshot& s = snapshot_;
  const std::int64_t now = Now();
  ++s.calls;
  if (outcome.result != 0) ++s.failures;
  if (outcome.result != 0 || outcome.device_error != 0) {
    s.last_error = HealthSnapshot::Error{outcome.result, outcome.device_error,
                                         outcome.result != 0 ? ResultText(outcome.result)
                                                             : documents::ErrorText(outcome.device_error)};
  }
  // Result 4 is the driver's own refusal: nothing went to the register.
  const bool answered = outcome.result == 0;
  if (answered || outcome.result == 1 || outcome.result == 3) {
    if (answered) s.last_answer = now;
    if (s.register_answering != answered) s.answering_since = now;
    Change(s.register_answering, answered, false, platform::Cp866("ФР не отвечает: " + ResultText(outcome.result)),
           "ФР отвечает снова");
  }
  if (outcome.device_flags) {
    const std::uint16_t flags = *outcome.device_flags;
    Change(s.receipt_paper, (flags & kReceiptRollBit) != 0, false, platform::Cp866("Нет чековой ленты"),
           "Чековая лента есть снова");
    Change(s.control_paper, (flags & kControlRollBit) != 0, false, platform::Cp866("Нет контрольной ленты"),
           "Контрольная лента есть снова");
    Change(s.cover_open, (flags & kCoverRaisedBit) != 0, true, platform::Cp866("Крышка ФР открыта"),
           "Крышка ФР закрыта");
  }
  RecordLog(support::CurrentLogState());
}

void HealthTracker::RecordLog(support::LogState state) {
  if (state == support::LogState::kOff) return;
  const bool failing = state == support::LogState::kFailing;
  if (log_failing_ == failing) return;
  // The name as it stands on disk, where the administrator looks for it.
  std::string target = platform::TrustedTarget(kLogName);
  if (target.empty()) target = kLogName;
  const std::string path = platform::ExpandPath(target);
  Change(log_failing_, failing, true, platform::Cp866("KALDO.LOG не записывается: ") + path,
         "KALDO.LOG записывается снова");
}

namespace {

template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json HealthJson(const HealthSnapshot& s) {
  nlohmann::json last_error = nullptr;
  if (s.last_error) {
    last_error = {{"result", s.last_error->result}, {"error", s.last_error->error}, {"text", s.last_error->text}};
  }
  return {{"register_answering", OrNull(s.register_answering)},
          {"answering_since", OrNull(s.answering_since)},
          {"last_answer", OrNull(s.last_answer)},
          {"last_error", last_error},
          {"calls", s.calls},
          {"failures", s.failures},
          {"receipt_paper", OrNull(s.receipt_paper)},
          {"control_paper", OrNull(s.control_paper)},
          {"cover_open", OrNull(s.cover_open)}};
}

HealthTracker& DriverHealth() {
  static HealthTracker tracker;
  return tracker;
}

}  // namespace kaldo::core
