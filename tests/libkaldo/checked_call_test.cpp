// The checked call's answer in every branch, against a scripted series of
// replies: what it reads, whether it sends the command, what it tells.
#include "checked_call.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kaldo_client {
namespace {

// A reply that came back whole: errno is 0 and the request counts as sent, whatever the result
// code says.
CallOutcome Answer(int result, std::string text = "") { return {{result, std::move(text)}, 0, true}; }
// A connection lost without a reply. `sent` decides what follows: if the request never left, the
// command cannot have run and no second reading is needed.
CallOutcome Broken(bool sent) { return {{-1, ""}, ECONNRESET, sent}; }

class ScriptedCaller : public Caller {
 public:
  explicit ScriptedCaller(std::vector<CallOutcome> script) : script_(script.begin(), script.end()) {}
  CallOutcome Call(std::uint8_t code, std::string_view params) override {
    // The view is copied, since the parameters need not outlive the call.
    sent_.push_back({code, std::string(params)});
    // A used-up script answers result 1 from then on, which plays a register that stays silent
    // without listing each reply.
    if (script_.empty()) return Answer(1);
    CallOutcome next = script_.front();
    script_.pop_front();
    return next;
  }
  struct Sent {
    std::uint8_t code;
    std::string params;
  };
  std::vector<Sent> sent_;

 private:
  std::deque<CallOutcome> script_;
};

// The document number is the tenth field. A step from Status(5) to Status(6) is what tells that a
// document was closed in between.
std::string Status(int document) { return "11,00,30,1.2,105,15,3,24,1," + std::to_string(document) + ",707,2"; }

TEST(CheckedCall, TellsWhetherTheCommandRan) {
  struct Case {
    const char* what;
    std::uint8_t code;
    std::string params;
    // One reply for each call in order, with the readings before and after the command included.
    std::vector<CallOutcome> script;
    Outcome outcome;
    std::vector<std::uint8_t> sent;  // the codes sent, in order
    int result;                      // the result handed back
  };
  // The check works by comparison. For 0x85 a status reading gives document 5, the command's
  // answer is lost (result 1), and a second reading gives 6: it ran. Had it given 5 again, it did
  // not. Registrations compare the subtotal from 0x89 in the same way, and there a refused reading
  // before and an amount after also count as a change. Result 3 means "not executed" as the answer
  // to the command itself, but "cannot tell" when it comes back from the reading after a loss.
  const Case cases[] = {
      {"answered", 0x85, "30,1000", {Answer(0, Status(5)), Answer(0, "85,00,30,0")}, Outcome::kExecuted,
       {0x11, 0x85}, 0},
      {"refused by the register", 0x85, "30,1", {Answer(0, Status(5)), Answer(0, "85,45")}, Outcome::kNotExecuted,
       {0x11, 0x85}, 0},
      {"port busy", 0x85, "30", {Answer(0, Status(5)), Answer(3)}, Outcome::kNotExecuted, {0x11, 0x85}, 3},
      {"lost, the document number moved", 0x85, "30,1000",
       {Answer(0, Status(5)), Answer(1), Answer(0, Status(6))}, Outcome::kExecuted, {0x11, 0x85, 0x11}, 1},
      {"lost, the document number stayed", 0x50, "30,1000",
       {Answer(0, Status(5)), Answer(1), Answer(0, Status(5))}, Outcome::kNotExecuted, {0x11, 0x50, 0x11}, 1},
      {"lost while the register stays silent a while", 0x41, "30",
       {Answer(0, Status(5)), Answer(1), Answer(1), Answer(1), Answer(0, Status(6))}, Outcome::kExecuted,
       {0x11, 0x41, 0x11, 0x11, 0x11}, 1},
      {"lost, and the port then cannot be opened", 0x41, "30", {Answer(0, Status(5)), Answer(1), Answer(3)},
       Outcome::kCannotTell, {0x11, 0x41, 0x11}, 1},
      {"lost, the driver gone after the request left", 0x88, "30",
       {Answer(0, Status(5)), Broken(true), Answer(0, Status(6))}, Outcome::kExecuted, {0x11, 0x88, 0x11}, -1},
      {"the driver gone before the request left", 0x88, "30", {Answer(0, Status(5)), Broken(false)},
       Outcome::kNotExecuted, {0x11, 0x88}, -1},
      {"no reading before: the register still held an old answer", 0x85, "30",
       {Answer(1), Answer(0, Status(5)), Answer(0, "85,00,30,0")}, Outcome::kExecuted, {0x11, 0x11, 0x85}, 0},
      {"no reading before: not sent", 0x85, "30", {Answer(1), Answer(1)}, Outcome::kNotExecuted, {0x11, 0x11}, 1},
      {"the reading refused: a lost answer cannot be told", 0x65, "77,1,2,3", {Answer(0, "11,4F"), Answer(1)},
       Outcome::kCannotTell, {0x11, 0x65}, 1},
      {"a reply of another command is no reading", 0x85, "30", {Answer(0, "89,00,30,5"), Answer(1)},
       Outcome::kCannotTell, {0x11, 0x85}, 1},
      {"registration lost, the receipt opened", 0x80, "30,1000,500",
       {Answer(0, "89,55"), Answer(1), Answer(0, "89,00,30,500")}, Outcome::kExecuted, {0x89, 0x80, 0x89}, 1},
      {"registration lost, the subtotal stayed", 0x86, "30,100",
       {Answer(0, "89,00,30,500"), Answer(1), Answer(0, "89,00,30,500")}, Outcome::kNotExecuted,
       {0x89, 0x86, 0x89}, 1},
      {"registration lost, the subtotal moved", 0x84, "30,1000,500",
       {Answer(0, "89,00,30,1500"), Answer(1), Answer(0, "89,00,30,1000")}, Outcome::kExecuted,
       {0x89, 0x84, 0x89}, 1},
      {"no check for printing a line", 0x17, "30,1,x", {Answer(1)}, Outcome::kCannotTell, {0x17}, 1},
      {"printed", 0x17, "30,1,x", {Answer(0, "17,00,30")}, Outcome::kExecuted, {0x17}, 0},
      // A peer that answers another command's text says nothing of this one.
      {"the closing answered with a status text", 0x85, "30,1000",
       {Answer(0, Status(5)), Answer(0, Status(5))}, Outcome::kCannotTell, {0x11, 0x85}, 0},
      {"a line answered with a status text", 0x17, "30,1,x", {Answer(0, "11,00,30")}, Outcome::kCannotTell,
       {0x17}, 0},
      // The driver has no frame for these: nothing goes out.
      {"a code without a frame", 0x70, "30,1", {}, Outcome::kNoSuchCommand, {}, -1},
      {"another code without a frame", 0xFD, "30", {}, Outcome::kNoSuchCommand, {}, -1},
  };
  for (const Case& c : cases) {
    ScriptedCaller caller(c.script);
    // No Patience is passed, so the defaults apply; they must allow at least the three status
    // readings of the "silent a while" case.
    const Checked checked = CheckedCall(caller, c.code, c.params);
    EXPECT_EQ(checked.outcome, c.outcome) << c.what;
    // The result is that of the command, not of the reading that settled the matter: a lost answer
    // stays 1 although the later reading returned 0. When the command was not sent because no
    // reading succeeded, it is the reading's result.
    EXPECT_EQ(checked.call.reply.result, c.result) << c.what;
    std::vector<std::uint8_t> sent;
    for (const auto& s : caller.sent_) sent.push_back(s.code);
    // Comparing the codes also proves what was not sent, such as a command whose first reading
    // failed twice.
    EXPECT_EQ(sent, c.sent) << c.what;
  }
}

TEST(CheckedCall, ReadsWithTheCommandsPasswordAndGivesUpInTime) {
  // The password is the first field as the driver reads it: "/," is a comma in it.
  ScriptedCaller caller({Answer(0, Status(5)), Answer(1)});
  // No time at all for the readings after a loss: one is still made, and the 60 allowed are not
  // reached.
  const Patience patience{2, std::chrono::milliseconds(0), 60};
  const Checked checked = CheckedCall(caller, 0x85, "3/,0,1000", patience);
  EXPECT_EQ(checked.outcome, Outcome::kCannotTell);
  ASSERT_EQ(caller.sent_.size(), 3u);  // one reading after the loss, then the time is up
  // The password is cut out at the first unescaped comma and passed on still escaped. A cut at the
  // very first comma would send "3/".
  EXPECT_EQ(caller.sent_[0].params, "3/,0");
  EXPECT_EQ(caller.sent_[1].params, "3/,0,1000");
  EXPECT_EQ(caller.sent_[2].params, "3/,0");

  ScriptedCaller silent({Answer(0, Status(5))});  // then result 1 for ever
  // The other limit: an hour would be left, but five readings are the most allowed.
  const Checked given_up = CheckedCall(silent, 0x85, "30", Patience{2, std::chrono::hours(1), 5});
  EXPECT_EQ(given_up.outcome, Outcome::kCannotTell);
  // One reading before, the command itself, then the five readings that got no answer.
  EXPECT_EQ(silent.sent_.size(), 2u + 5u);
}

}  // namespace
}  // namespace kaldo_client
