/*
 * Keeps waiting tasks in arrival order and steps one at a time. Run() starts the front task when
 * none is running, advances it once if its step is due and hands back the reply when it ends;
 * Timeout() reads the same due time to tell the loop how long it may sleep.
 */
#include "core/turns.h"

#include <algorithm>

namespace kaldo::core {
namespace {

class OneStepTask : public Task {
 public:
  explicit OneStepTask(std::function<std::string()> run) : run_(std::move(run)) {}
  Step Advance() override { return Step{true, run_(), {}}; }

 private:
  std::function<std::string()> run_;
};

}  // namespace

std::unique_ptr<Task> OneStep(std::function<std::string()> run) {
  return std::make_unique<OneStepTask>(std::move(run));
}

void Turns::Add(std::uint64_t owner, std::unique_ptr<Task> task) {
  waiting_.push_back(Turn{owner, std::move(task)});
}

void Turns::Forget(std::uint64_t owner) {
  // Must precede the relabelling below, after which the owner's tasks could no longer be found.
  std::erase_if(waiting_, [owner](const Turn& turn) { return turn.owner == owner && !turn.task->Kept(); });
  for (Turn& turn : waiting_) {
    if (turn.owner == owner) turn.owner = kNoOwner;
  }
  if (running_owner_ == owner) running_owner_.reset();
}

int Turns::Timeout(Clock::time_point now) const {
  if (!running_) return waiting_.empty() ? -1 : 0;
  if (due_ <= now) return 0;
  // Rounded up: 0.4 ms left gives 1, where 0 would make the loop spin until the step is due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

std::optional<Turns::Finished> Turns::Run(Clock::time_point now) {
  if (!running_) {
    if (waiting_.empty()) return std::nullopt;
    running_ = std::move(waiting_.front().task);
    if (waiting_.front().owner != kNoOwner) running_owner_ = waiting_.front().owner;
    waiting_.pop_front();
    // Replaces the due time left by the task before, so the first step runs in this very call.
    due_ = now;
  }
  if (due_ > now) return std::nullopt;
  Step step = running_->Advance();
  if (!step.done) {
    due_ = step.next;
    return std::nullopt;
  }
  running_.reset();
  const std::optional<std::uint64_t> owner = running_owner_;
  running_owner_.reset();
  // Owner 0 with no reply still tells that a task ended, unlike nullopt.
  if (!owner) return Finished{0, {}};
  return Finished{*owner, std::move(step.reply)};
}

}  // namespace kaldo::core
