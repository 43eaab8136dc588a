/*
 * Decides when a simulated fault happens, repeatably for a given seed, plan and sequence of calls.
 * ParseFaultRule fills a plan from texts, the injector copies its rules into one random stream per
 * kind, and Strikes and Draw advance that stream. A mutex guards the streams, so Arm may be called
 * from another thread than Strikes.
 */
#include "line/faults.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace frsim {
namespace {

// splitmix64: tiny, and the same numbers on every platform, unlike the
// standard library's distributions.
std::uint64_t NextRandom(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::optional<FaultKind> FindFaultKind(std::string_view name) {
  for (const FaultKindName& entry : kFaultKindNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

bool ParseFaultRule(std::string_view text, FaultPlan& plan, std::string& error) {
  const std::size_t split = text.find_first_of("=@");
  if (split == std::string_view::npos) {
    error = "fault '" + std::string(text) + "' needs =RATE or @N";
    return false;
  }
  const std::string_view name = text.substr(0, split);
  const std::string_view value = text.substr(split + 1);
  const std::optional<FaultKind> kind = FindFaultKind(name);
  if (!kind) {
    error = "unknown fault kind '" + std::string(name) + "'";
    return false;
  }
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // A kind holds a rate and a position side by side: a later text for the same kind replaces only
  // the one it gives, and a rejected value changes neither.
  FaultRule& rule = plan[*kind];
  if (text[split] == '=') {
    double rate = 0;
    const auto [end, ec] = std::from_chars(first, last, rate);
    if (value.empty() || ec != std::errc() || end != last || !std::isfinite(rate) || rate < 0 || rate > 1) {
      error = "fault rate '" + std::string(value) + "' of " + std::string(name) + " is not a number from 0 to 1";
      return false;
    }
    rule.rate = rate;
    return true;
  }
  std::uint64_t at = 0;
  const auto [end, ec] = std::from_chars(first, last, at);
  if (value.empty() || ec != std::errc() || end != last || at == 0) {
    error = "fault position '" + std::string(value) + "' of " + std::string(name) + " is not a whole number from 1";
    return false;
  }
  rule.once = at;
  return true;
}

FaultInjector::FaultInjector(const FaultPlan& plan) : delay_ms_(plan.delay_ms) {
  for (std::size_t i = 0; i < kFaultKindCount; ++i) {
    streams_[i].rule = plan.rules[i];
    // Each kind starts from its own point, so adding a rule for one kind never shifts another's faults.
    streams_[i].state = plan.seed ^ (0xD1B54A32D192ED03ULL * (i + 1));
  }
}

bool FaultInjector::Strikes(FaultKind kind) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Stream& stream = streams_[static_cast<std::size_t>(kind)];
  ++stream.opportunities;
  // The draw is taken at every opportunity, struck or not, so the stream stays in step with the traffic.
  const double chance = static_cast<double>(NextRandom(stream.state) >> 11) * 0x1.0p-53;
  const bool once = stream.rule.once && *stream.rule.once == stream.opportunities;
  // Cleared at this opportunity even if the rate or the position strikes too, so one arming yields
  // one strike at most.
  const bool armed = std::exchange(stream.armed, false);
  return armed || once || chance < stream.rule.rate;
}

// Takes its number from the same stream as Strikes, so an extra call shifts the kind's later
// chances, but not the count that a fixed position is compared with.
std::uint64_t FaultInjector::Draw(FaultKind kind) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return NextRandom(streams_[static_cast<std::size_t>(kind)].state);
}

void FaultInjector::Arm(FaultKind kind) {
  const std::lock_guard<std::mutex> lock(mutex_);
  streams_[static_cast<std::size_t>(kind)].armed = true;
}

}  // namespace frsim
