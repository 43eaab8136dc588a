#include "core/health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text866.h"

namespace kaldo::core {
namespace {

// A status answer (0x11) with these device flags; field 4, the firmware
// version, holds an escaped comma, which must not shift the fields after it.
Reply Status(std::uint16_t flags, const char* error = "00") {
  std::string text = std::string("11,") + error + ",30,A./,,0100,01,01,04,1,7," + std::to_string(flags) +
                     ",2,0,1,B.1,0200,01,01,04,03,01,27,12,30,00,0,1234,5,1900,0,16,";
  return Reply{0, text};
}

struct Step {
  Reply reply;
  std::uint8_t command;
  std::vector<std::string> lines;  // UTF-8, what this call makes the driver say
};

constexpr std::uint16_t kReady = 0x00C3;  // both rolls and their sensors

class Health : public ::testing::Test {
 protected:
  HealthTracker tracker{[this](std::string_view line, bool trouble) {
                          said.push_back(std::string(line));
                          // Every line of trouble says what is missing or wrong; the others what came back.
                          troubles += trouble;
                        },
                        [this] { return now; }};
  int troubles = 0;
  std::vector<std::string> said;
  std::int64_t now = 1'767'400'000;

  void Run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      said.clear();
      tracker.Record(OutcomeOf(steps[i].command, steps[i].reply));
      std::vector<std::string> expected;
      for (const std::string& line : steps[i].lines) expected.push_back(platform::Cp866(line));
      EXPECT_EQ(said, expected) << "step " << i;
      now += 10;
    }
  }
};

TEST_F(Health, SaysEachChangeOfTheRegisterOnceNeverPerCall) {
  Run({
      {Status(kReady), 0x11, {}},  // answering from the first call: nothing to say
      {Reply{1, {}}, 0x11, {"ФР не отвечает: eBad: Нет связи"}},
      {Reply{1, {}}, 0x80, {}},
      {Reply{3, {}}, 0x11, {}},  // the port gone as well: still not answering
      {Reply{4, {}}, 0x14, {}},  // refused by the driver: says nothing of the register
      {Reply{0, "80,4F"}, 0x80, {"ФР отвечает снова"}},  // a device error is an answer
      {Status(kReady & ~0x0002), 0x11, {"Нет чековой ленты"}},
      {Status(kReady & ~0x0002), 0x11, {}},
      {Status((kReady & ~0x0003) | 0x0400), 0x11, {"Нет контрольной ленты", "Крышка ФР открыта"}},
      {Status(0x0400, "4F"), 0x11, {}},  // a refused status shows no flags
      {Reply{0, "10,00,1"}, 0x10, {}},   // nor does another command
      {Status(kReady), 0x11, {"Чековая лента есть снова", "Контрольная лента есть снова", "Крышка ФР закрыта"}},
  });
  EXPECT_EQ(troubles, 4);  // not answering, no receipt tape, no control tape, the cover open
}

TEST_F(Health, AFirstCallThatFailsIsSaidAndTheSnapshotCountsAndDates) {
  const std::int64_t start = now;
  Run({
      {Reply{3, {}}, 0x11, {"ФР не отвечает: eComBusy: Не могу открыть Сом-порт"}},
      {Reply{0, "11,00"}, 0x11, {"ФР отвечает снова"}},
      {Reply{0, "17,4F"}, 0x17, {}},
      {Reply{0, "17,00,30"}, 0x17, {}},
      {Reply{4, {}}, 0x14, {}},
  });
  const HealthSnapshot s = tracker.Snapshot();
  EXPECT_EQ(s.register_answering, true);
  EXPECT_EQ(s.answering_since, start + 10);
  EXPECT_EQ(s.last_answer, start + 30);
  EXPECT_EQ(s.calls, 5u);
  EXPECT_EQ(s.failures, 2u);
  ASSERT_TRUE(s.last_error);
  EXPECT_EQ(s.last_error->result, 4);
  EXPECT_EQ(s.last_error->text, "eBaudRate: Не правильно задана скорость");
  tracker.Record(OutcomeOf(0x17, Reply{0, "17,4F"}));
  EXPECT_EQ(tracker.Snapshot().last_error->result, 0);
  EXPECT_EQ(tracker.Snapshot().last_error->error, 0x4F);
  EXPECT_EQ(tracker.Snapshot().last_error->text, "Неверный пароль");
  EXPECT_FALSE(tracker.Snapshot().receipt_paper);  // no status answer yet
  EXPECT_EQ(HealthJson(tracker.Snapshot()).dump(),
            R"({"answering_since":1767400010,"calls":6,"control_paper":null,"cover_open":null,"failures":2,)"
            R"("last_answer":1767400050,"last_error":{"error":79,"result":0,"text":"Неверный пароль"},"receipt_paper":null,)"
            R"("register_answering":true})");
}

TEST_F(Health, NothingIsKnownBeforeTheFirstCall) {
  const HealthSnapshot s = tracker.Snapshot();
  EXPECT_EQ(HealthJson(s).dump(),
            R"({"answering_since":null,"calls":0,"control_paper":null,"cover_open":null,"failures":0,)"
            R"("last_answer":null,"last_error":null,"receipt_paper":null,"register_answering":null})");
  EXPECT_FALSE(s.register_answering);
  EXPECT_FALSE(s.answering_since);
  EXPECT_FALSE(s.last_answer);
  EXPECT_FALSE(s.last_error);
  EXPECT_EQ(s.calls, 0u);
}

TEST_F(Health, SaysOnceWhenTheLogStopsTakingLinesAndOnceWhenItTakesThemAgain) {
  using support::LogState;
  const struct {
    LogState state;
    std::size_t lines;
  } steps[] = {{LogState::kOff, 0},     {LogState::kWriting, 0}, {LogState::kFailing, 1},
               {LogState::kFailing, 0}, {LogState::kWriting, 1}, {LogState::kWriting, 0}};
  for (const auto& step : steps) {
    said.clear();
    tracker.RecordLog(step.state);
    EXPECT_EQ(said.size(), step.lines) << static_cast<int>(step.state);
  }
  said.clear();
  HealthTracker fresh{[this](std::string_view line, bool) { said.push_back(std::string(line)); }};
  fresh.RecordLog(LogState::kFailing);  // unwritable from the start
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind(platform::Cp866("KALDO.LOG не записывается: /"), 0), 0u) << said[0];
}

}  // namespace
}  // namespace kaldo::core
