#include "core/turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaldo::core {
namespace {

using namespace std::chrono_literals;

// A task of `steps` exchanges that writes each into `log`; the second waits
// `pause` after the first, as a document waits for paper.
class Steps : public Task {
 public:
  Steps(std::string name, int steps, std::vector<std::string>& log, Clock::duration pause = {})
      : name_(std::move(name)), left_(steps), log_(log), pause_(pause) {}
  Step Advance() override {
    log_.push_back(name_ + std::to_string(left_));
    if (--left_ > 0) return Step{false, {}, clock_ + pause_};
    return Step{true, name_ + " done", {}};
  }
  Clock::time_point clock_{};

 private:
  std::string name_;
  int left_;
  std::vector<std::string>& log_;
  Clock::duration pause_;
};

TEST(TurnsTest, NothingRunsInsideATaskAndTurnsKeepTheirOrder) {
  std::vector<std::string> log;
  Turns turns;
  const Clock::time_point t0{};
  EXPECT_EQ(turns.Timeout(t0), -1);
  auto document = std::make_unique<Steps>("a", 3, log, 500ms);
  document->clock_ = t0;
  turns.Add(1, std::move(document));
  turns.Add(2, std::make_unique<Steps>("b", 1, log));
  turns.Add(3, std::make_unique<Steps>("c", 1, log));
  turns.Forget(3);  // gone before its turn: never run

  EXPECT_FALSE(turns.Run(t0));
  // The document waits: nobody else runs meanwhile, and the loop may sleep.
  EXPECT_EQ(turns.Timeout(t0 + 100ms), 400);
  EXPECT_FALSE(turns.Run(t0 + 100ms));
  EXPECT_EQ(log, (std::vector<std::string>{"a3"}));
  EXPECT_FALSE(turns.Run(t0 + 500ms));
  // Its client has gone: the document still runs to its end.
  turns.Forget(1);
  auto finished = turns.Run(t0 + 500ms);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->owner, 0u);
  EXPECT_EQ(finished->reply, "");
  EXPECT_EQ(turns.Timeout(t0 + 500ms), 0);
  finished = turns.Run(t0 + 500ms);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->owner, 2u);
  EXPECT_EQ(finished->reply, "b done");
  EXPECT_FALSE(turns.Busy());
  EXPECT_EQ(log, (std::vector<std::string>{"a3", "a2", "a1", "b1"}));
}

// A document taken runs even when its client has gone before its turn.
class KeptSteps : public Steps {
 public:
  using Steps::Steps;
  bool Kept() const override { return true; }
};

TEST(TurnsTest, ATaskKeptRunsWithoutItsOwnerAndALoneCommandDoesNot) {
  std::vector<std::string> log;
  Turns turns;
  turns.Add(1, std::make_unique<Steps>("a", 1, log));
  turns.Add(2, std::make_unique<KeptSteps>("doc", 1, log));
  turns.Add(2, std::make_unique<Steps>("cmd", 1, log));
  turns.Forget(2);
  const Clock::time_point t0{};
  EXPECT_EQ(turns.Run(t0)->owner, 1u);
  const auto kept = turns.Run(t0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->owner, 0u);  // its reply goes nowhere
  EXPECT_FALSE(turns.Busy());
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "doc1"}));
}

}  // namespace
}  // namespace kaldo::core
