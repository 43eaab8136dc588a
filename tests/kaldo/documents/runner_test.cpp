#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "documents_fixture.h"

namespace kaldo_test {
namespace {

using namespace std::chrono_literals;

// What may be left on the register whatever the fault: a receipt closed once
// with the right total (done), or none and nothing open (annulled, refused).
void ExpectWhole(const json& reply, const FakeRegister& fake, const std::string& what) {
  const std::string state = reply.value("state", "");
  EXPECT_FALSE(fake.receipt_open) << what << ": " << reply;
  if (state == "done") {
    EXPECT_EQ(fake.closed, 1) << what << ": " << reply;
    EXPECT_EQ(reply.value("total", json()), "20.00") << what << ": " << reply;
  } else {
    EXPECT_TRUE(state == "annulled" || state == "refused") << what << ": " << reply;
    EXPECT_EQ(fake.closed, 0) << what << ": " << reply;
    EXPECT_EQ(fake.annulled, state == "annulled" ? 1 : 0) << what << ": " << reply;
  }
}

TEST_F(DocumentsFixture, AReceiptRunsOnceAndItsIdAnswersFromTheJournal) {
  const json reply = Request(Receipt("r-1"));
  EXPECT_EQ(reply, json::parse(R"({"id": "r-1", "state": "done", "document_number": 11, "total": "20.00", "change": "80.00"})"));
  EXPECT_EQ(fake_.Codes(), (std::vector<int>{0x11, 0x80, 0x80, 0x89, 0x85, 0x11}));
  const std::size_t sent = fake_.calls.size();

  json replayed = reply;
  replayed["replayed"] = true;
  EXPECT_EQ(Request(Receipt("r-1")), replayed);
  EXPECT_EQ(Request(json{{"id", "r-1"}, {"query", "state"}}), replayed);
  // The password is not part of what makes the document the same.
  json other_password = Receipt("r-1");
  other_password["document"]["password"] = 2;
  EXPECT_EQ(Request(other_password), replayed);
  // Nor are the fields the driver ignores, nor how a number is written: the same commands are the same document.
  json annotated = Receipt("r-1");
  annotated["document"]["till_note"] = "retry 2";
  annotated["document"]["items"][0]["sale"]["barcode"] = "4600000000000";
  annotated["document"]["items"][1]["sale"]["quantity"] = "1";
  annotated["document"]["payments"]["cash"] = "100";
  EXPECT_EQ(Request(annotated), replayed);
  const json other = Request(Receipt("r-1", 3));
  EXPECT_EQ(other.value("error", ""), "id_reused") << other;
  EXPECT_EQ(fake_.calls.size(), sent);

  // Still known after a restart.
  Reopen();
  EXPECT_EQ(Request(Receipt("r-1")), replayed);
  EXPECT_EQ(Request(json{{"id", "r-2"}, {"query", "state"}}), json::parse(R"({"id": "r-2", "state": "unknown"})"));
}

// Two drivers in one directory share the journal: an id one of them ran is
// never answered by the other as if its own register had run it.
TEST_F(DocumentsFixture, AnIdOfAnotherRegisterIsNotReplayedAsOurs) {
  ASSERT_EQ(Request(Receipt("shared-1")).value("state", ""), "done");
  FakeRegister other_register;
  kaldo::documents::Context context;
  context.journal = journal_.get();
  context.vector = 0x61;
  context.execute = other_register.Function();
  context.mask = [](std::uint8_t, std::string_view params) { return std::string(params); };
  context.unix_now = [this] { return unix_now_; };
  kaldo::documents::Desk other(std::move(context));
  const kaldo::documents::Desk::Taken taken = other.Take(Receipt("shared-1"));
  ASSERT_FALSE(taken.job);
  EXPECT_EQ(taken.reply.value("error", ""), "id_reused") << taken.reply;
  EXPECT_TRUE(other_register.calls.empty());
}

TEST_F(DocumentsFixture, ARefusalBeforeAnythingIsRegisteredIsRefusedAndAfterItAnnulled) {
  json first_bad = Receipt("bad-first");
  first_bad["document"]["items"][0]["sale"]["taxes"] = {9, 0, 0, 0};
  const json refused = Request(first_bad);
  EXPECT_EQ(refused.value("state", ""), "refused") << refused;
  EXPECT_EQ(refused.value("error", 0), 0x33);
  EXPECT_EQ(refused.value("error_text", ""), "Некорректные параметры в команде");
  EXPECT_EQ(fake_.CountOf(0x88), 0);

  json second_bad = Receipt("bad-second");
  second_bad["document"]["items"][1]["sale"]["taxes"] = {9, 0, 0, 0};
  const json annulled = Request(second_bad);
  EXPECT_EQ(annulled.value("state", ""), "annulled") << annulled;
  EXPECT_EQ(annulled.value("error", 0), 0x33);
  ExpectWhole(annulled, fake_, "second item refused");
  // Ended with the register's error in the reply, each is too late to cancel all the same.
  for (const json& ended : {refused, annulled}) {
    const json cancel = Request(json{{"id", ended["id"]}, {"cancel", true}});
    EXPECT_EQ(cancel.value("cancel", ""), "too_late") << cancel;
    EXPECT_EQ(cancel.value("state", ""), ended["state"]) << cancel;
  }

  // A receipt that somebody left open is not ours to add to.
  fake_.receipt_open = true;
  const std::size_t sent = fake_.calls.size();
  const json open = Request(Receipt("left-open"));
  EXPECT_EQ(open.value("state", ""), "refused") << open;
  EXPECT_EQ(fake_.calls.size(), sent + 1);  // the status alone
}

// Calls of a two-sale receipt: 1 status, 2 and 3 sales, 4 subtotal,
// 5 closing, 6 status. Each lost in either way, the receipt is whole.
TEST_F(DocumentsFixture, ALostAnswerNeverLeavesAReceiptHalfMade) {
  for (int call = 1; call <= 6; ++call) {
    for (const bool ran : {true, false}) {
      fake_ = FakeRegister();
      (ran ? fake_.lose_answer_of : fake_.lose_command_of).insert(call);
      const std::string id = "lost-" + std::to_string(call) + (ran ? "-ran" : "-not");
      const json reply = Request(Receipt(id));
      const std::string what = "call " + std::to_string(call) + (ran ? " ran" : " did not run");
      ExpectWhole(reply, fake_, what);
      // A closing that ran is done, with the change it would have answered.
      if (call == 5 && ran) {
        EXPECT_EQ(reply.value("change", json()), "80.00") << reply;
      }
      // Lost before it ran, a sale is sent again, and a subtotal either way.
      if ((call == 2 && !ran) || call == 4) {
        EXPECT_EQ(reply.value("state", ""), "done") << what << reply;
      }
      EXPECT_EQ(Request(json{{"id", id}, {"query", "state"}}).value("state", ""), reply.value("state", "")) << what;
    }
  }
}

// A frame lost and the last answer offered again: of another code the line
// sees it, of the same code (a sale after a sale) only the subtotal shows it.
TEST_F(DocumentsFixture, TheLastAnswerOfferedAgainNeverPassesForAnItemOrTheClosing) {
  for (int call = 2; call <= 6; ++call) {
    fake_ = FakeRegister();
    fake_.stale_answer_of.insert(call);
    const std::string id = "stale-" + std::to_string(call);
    const json reply = Request(Receipt(id));
    ExpectWhole(reply, fake_, "stale answer at call " + std::to_string(call));
    if (call == 3) {
      EXPECT_EQ(reply.value("state", ""), "annulled") << reply;
      const std::string reason = reply.value("reason", "");
      EXPECT_NE(reason.find("10.00"), std::string::npos) << reason;
      EXPECT_NE(reason.find("20.00"), std::string::npos) << reason;
      EXPECT_EQ(fake_.CountOf(0x85), 0) << "closed though an item is missing";
    }
  }

  // Items of every kind, rounded as the register rounds them: 0.333 x 10.00
  // makes 3.33, 1.5 x 0.01 makes 0.02; the subtotal agrees and it closes.
  fake_ = FakeRegister();
  json mixed = Receipt("mixed", 0);
  mixed["document"]["items"] = json::parse(R"([
      {"sale": {"quantity": "0.333", "price": "10.00"}},
      {"sale": {"quantity": "1.500", "price": "0.01"}},
      {"discount": {"sum": "0.35"}}])");
  const json done = Request(mixed);
  EXPECT_EQ(done.value("state", ""), "done") << done;
  EXPECT_EQ(done.value("total", ""), "3.00") << done;
}

// An earlier answer of the same code, taken for the command's own: the
// register's document number, which must move by exactly one, decides.
TEST_F(DocumentsFixture, ADocumentIsDoneOnlyWhenTheDocumentNumberMovedByOne) {
  const json cash_in{{"type", "cash_in"}, {"password", 1}, {"sum", "5.00"}};
  EXPECT_EQ(Request(json{{"id", "cash-1"}, {"document", cash_in}}).value("state", ""), "done");
  // Calls of the second: 4 status, 5 cash-in (not run, answered), 6 status, 7 status, 8 cash-in again, 9 status.
  fake_.earlier_answer_of.insert(5);
  const json again = Request(json{{"id", "cash-2"}, {"document", cash_in}});
  EXPECT_EQ(again.value("state", ""), "done") << again;
  EXPECT_EQ(again.value("document_number", 0), 12) << again;
  EXPECT_EQ(fake_.cash, 2);

  // A register that never runs it, answering each time: attention, not done.
  fake_ = FakeRegister();
  Request(json{{"id", "cash-3"}, {"document", cash_in}});
  for (int call = 4; call < 40; ++call) fake_.earlier_answer_of.insert(call);
  const json never = Request(json{{"id", "cash-4"}, {"document", cash_in}});
  EXPECT_EQ(never.value("state", ""), "attention") << never;
  EXPECT_EQ(fake_.cash, 1);

  // A closing answered with the first receipt's answer: the receipt is still
  // open, and is annulled.
  fake_ = FakeRegister();
  EXPECT_EQ(Request(Receipt("first")).value("state", ""), "done");
  fake_.earlier_answer_of.insert(6 + 5);  // the second receipt's closing
  const json closing = Request(Receipt("second"));
  EXPECT_EQ(closing.value("state", ""), "annulled") << closing;
  EXPECT_EQ(fake_.closed, 1);
  EXPECT_EQ(fake_.annulled, 1);
  EXPECT_FALSE(fake_.receipt_open);

  // Another document between (printed at the register itself): attention.
  fake_ = FakeRegister();
  kaldo::documents::Desk::Taken taken = desk_->Take(Receipt("between"));
  json reply;
  ASSERT_FALSE(StepUntil(*taken.job, [&] {
    if (fake_.closed == 1 && fake_.document_number == 11) ++fake_.document_number;
    return false;
  }, reply));
  EXPECT_EQ(reply.value("state", ""), "attention") << reply;
  EXPECT_NE(reply.value("reason", "").find("from 10 to 12"), std::string::npos) << reply;
}

// The total a receipt closes at is what was paid less the change: with a
// discount on the whole receipt it is not the subtotal before the closing.
// When the closing's answer is lost, what it took is not known.
TEST_F(DocumentsFixture, AReceiptDiscountIsInItsTotal) {
  struct Case {
    const char* discount;
    bool closing_answered;
    json total;
    json change;
  };
  const Case cases[] = {
      {"10.00", true, "18.00", "82.00"},
      {"-5.00", true, "21.00", "79.00"},
      {"0", false, "20.00", "80.00"},
      {"10.00", false, nullptr, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    fake_ = FakeRegister();
    if (!c.closing_answered) fake_.lose_answer_of.insert(5);
    json request = Receipt("discount-" + std::to_string(++n));
    request["document"]["discount"] = c.discount;
    const json reply = Request(request);
    EXPECT_EQ(reply.value("state", ""), "done") << reply;
    EXPECT_EQ(reply.value("total", json("absent")), c.total) << c.discount << " " << reply;
    EXPECT_EQ(reply.value("change", json("absent")), c.change) << c.discount << " " << reply;
  }
}

// The driver stops (killed, power cut) right after the Nth call went out,
// the register having run it or not; the next driver resolves it from the
// register before anything else.
TEST_F(DocumentsFixture, ADocumentCutByAStopIsResolvedFromTheRegisterAtTheNextStart) {
  for (int call = 1; call <= 6; ++call) {
    for (const bool ran : {true, false}) {
      fake_ = FakeRegister();
      if (!ran) fake_.lose_command_of.insert(call);
      const std::string id = "cut-" + std::to_string(call) + (ran ? "-ran" : "-not");
      kaldo::documents::Desk::Taken taken = desk_->Take(Receipt(id));
      ASSERT_TRUE(taken.job);
      while (static_cast<int>(fake_.calls.size()) < call) taken.job->Advance(now_);
      taken.job.reset();
      Reopen();
      fake_.lose_command_of.clear();
      // The last call is the status after the closing, in the same step as the end.
      if (call < 6) {
        EXPECT_EQ(Request(json{{"id", id}, {"query", "state"}}).value("state", ""), "running");
      }
      Recover();
      const json reply = Request(json{{"id", id}, {"query", "state"}});
      const std::string what = "stopped after call " + std::to_string(call) + (ran ? " ran" : " did not run");
      ExpectWhole(reply, fake_, what);
      EXPECT_EQ(reply.value("replayed", false), true) << what;
      if (call >= 5 && ran) {
        EXPECT_EQ(reply.value("state", ""), "done") << what << reply;
      }
      // Submitted again, it is answered from the journal: nothing is sent.
      const std::size_t sent = fake_.calls.size();
      EXPECT_EQ(Request(Receipt(id)).value("state", ""), reply.value("state", "")) << what;
      EXPECT_EQ(fake_.calls.size(), sent) << what;
    }
  }
}

TEST_F(DocumentsFixture, ARegisterSilentAtStartIsAskedAgainBeforeTheNextDocument) {
  kaldo::documents::Desk::Taken taken = desk_->Take(Receipt("before-silence"));
  while (fake_.calls.size() < 3) taken.job->Advance(now_);  // both sales registered
  taken.job.reset();
  Reopen();
  fake_.silent = true;
  Recover();
  json reply = Request(json{{"id", "before-silence"}, {"query", "state"}});
  EXPECT_EQ(reply.value("state", ""), "attention") << reply;
  EXPECT_TRUE(fake_.receipt_open);

  // Asked again while idle, still silent: still attention.
  auto retry = desk_->Retry();
  ASSERT_TRUE(retry);
  Finish(*retry);
  EXPECT_EQ(Request(json{{"id", "before-silence"}, {"query", "state"}}).value("state", ""), "attention");

  fake_.silent = false;
  EXPECT_EQ(Request(Receipt("next")).value("state", ""), "done");
  reply = Request(json{{"id", "before-silence"}, {"query", "state"}});
  EXPECT_EQ(reply.value("state", ""), "annulled") << reply;
  EXPECT_EQ(fake_.annulled, 1);
  EXPECT_EQ(fake_.closed, 1);
  EXPECT_FALSE(desk_->Retry());
}

using PaperTest = DocumentsFixture;

TEST_F(PaperTest, PaperOutWaitsPollingAtMostTwiceASecondThenContinuesThePrint) {
  fake_.paper_out_at = 2;  // after the first sale
  kaldo::documents::Desk::Taken taken = desk_->Take(Receipt("paper"));
  json reply;
  const Clock::time_point start = now_;
  ASSERT_TRUE(StepUntil(*taken.job, [&] { return now_ - start >= 10s; }, reply)) << reply;
  EXPECT_LE(fake_.CountOf(0x11), 1 + 2 * 10 + 1);
  EXPECT_GE(fake_.CountOf(0x11), 10);
  EXPECT_EQ(Request(json{{"id", "paper"}, {"query", "state"}}).value("state", ""), "running");
  fake_.paper = true;
  reply = Finish(*taken.job);
  EXPECT_EQ(reply.value("state", ""), "done") << reply;
  ExpectWhole(reply, fake_, "paper back");

  // The closing's own print cut short: 0xB0 once the paper is back, then done.
  fake_ = FakeRegister();
  fake_.paper_out_after_closing = 1;
  taken = desk_->Take(Receipt("cut-print"));
  ASSERT_TRUE(StepUntil(*taken.job, [&] { return fake_.closed == 1 && fake_.CountOf(0x11) >= 4; }, reply));
  fake_.paper = true;
  reply = Finish(*taken.job);
  EXPECT_EQ(reply.value("state", ""), "done") << reply;
  EXPECT_EQ(fake_.CountOf(0xB0), 1);
  EXPECT_FALSE(fake_.print_waiting);
}

TEST_F(PaperTest, ACancelWhileWaitingAnnulsAndTheTimeLimitEndsInAttention) {
  fake_.paper_out_at = 2;
  kaldo::documents::Desk::Taken taken = desk_->Take(Receipt("cancelled"));
  json reply;
  ASSERT_TRUE(StepUntil(*taken.job, [&] { return fake_.CountOf(0x11) >= 3; }, reply));
  EXPECT_EQ(Request(json{{"id", "cancelled"}, {"cancel", true}}),
            json::parse(R"({"id": "cancelled", "state": "running", "cancel": "requested"})"));
  // The annulment prints too: it waits for the paper as well.
  ASSERT_TRUE(StepUntil(*taken.job, [&] { return fake_.CountOf(0x11) >= 6; }, reply));
  fake_.paper = true;
  reply = Finish(*taken.job);
  EXPECT_EQ(reply.value("state", ""), "annulled") << reply;
  ExpectWhole(reply, fake_, "cancelled");
  EXPECT_EQ(Request(json{{"id", "cancelled"}, {"cancel", true}}).value("cancel", ""), "too_late");
  EXPECT_EQ(Request(json{{"id", "nobody"}, {"cancel", true}}).value("cancel", ""), "unknown");

  fake_ = FakeRegister();
  fake_.paper_out_at = 2;
  reply = Request(Receipt("forgotten"));
  EXPECT_EQ(reply.value("state", ""), "attention") << reply;
  EXPECT_EQ(reply["register"].value("receipt_open", false), true) << reply;
  EXPECT_LE(fake_.CountOf(0x11), 2 * 60 + 3);

  // Without paper from the start nothing was registered: refused, not attention.
  fake_ = FakeRegister();
  fake_.paper = false;
  reply = Request(json{{"id", "no-paper"}, {"document", {{"type", "cash_in"}, {"password", 1}, {"sum", "5.00"}}}});
  EXPECT_EQ(reply.value("state", ""), "refused") << reply;
  EXPECT_EQ(fake_.cash, 0);
}

TEST_F(DocumentsFixture, ACommandWithAnIdIsJudgedByTheRegisterAndRunsOnce) {
  struct Case {
    int code;
    const char* params;
    bool lose_answer;
    bool lose_command;
    const char* outcome;
  };
  const Case cases[] = {
      {0x50, "1,100", false, false, "executed"},
      {0x50, "1,100", true, false, "executed"},
      {0x50, "1,100", false, true, "not_executed"},
      {0x80, "1,1000,100,1,0,0,0,0,", true, false, "executed"},     // judged by the subtotal
      {0x80, "1,1000,100,1,9,0,0,0,", false, false, "not_executed"},  // refused
      {0xB0, "1", true, false, "cannot_tell"},                         // nothing to read
  };
  int n = 0;
  for (const Case& c : cases) {
    fake_ = FakeRegister();
    const std::string id = "k" + std::to_string(++n);
    const json request{{"id", id}, {"command", {{"code", c.code}, {"params", c.params}}}};
    const int first = c.code == 0xB0 ? 1 : 2;  // after the reading before
    if (c.lose_answer) fake_.lose_answer_of.insert(first);
    if (c.lose_command) fake_.lose_command_of.insert(first);
    const json reply = Request(request);
    EXPECT_EQ(reply.value("outcome", ""), c.outcome) << id << ": " << reply;
    const std::size_t sent = fake_.calls.size();
    const json again = Request(request);
    EXPECT_EQ(again.value("outcome", ""), c.outcome) << id;
    EXPECT_EQ(again.value("replayed", false), true) << id;
    EXPECT_EQ(fake_.calls.size(), sent) << id;
  }
  const json executed = Request(json{{"id", "k1"}, {"query", "state"}});
  EXPECT_EQ(executed.value("reply", ""), "50,00,1,11") << executed;
}

// A reading the register refuses stops nothing: the command's own answer
// tells, a lost one cannot be told; another command's answer is never
// taken for this one's.
TEST_F(DocumentsFixture, ACommandWithARefusedReadingOrAForeignAnswerIsNeverCalledExecutedBlindly) {
  struct Case {
    const char* id;
    bool refused_reading, lose_answer, foreign;
    const char* outcome;
    int result;
  };
  const Case cases[] = {
      {"r1", true, false, false, "executed", 0},
      {"r2", true, true, false, "cannot_tell", 1},
      {"r3", false, false, true, "cannot_tell", 0},
  };
  for (const Case& c : cases) {
    fake_ = FakeRegister();
    if (c.refused_reading) fake_.refuse_readings = 0x4F;
    if (c.lose_answer) fake_.lose_answer_of.insert(2);
    fake_.foreign_answer = c.foreign;
    const json reply = Request(json{{"id", c.id}, {"command", {{"code", 0x50}, {"params", "1,100"}}}});
    EXPECT_EQ(reply.value("outcome", ""), c.outcome) << c.id << ": " << reply;
    EXPECT_EQ(reply.value("result", -1), c.result) << c.id << ": " << reply;
    EXPECT_EQ(fake_.CountOf(0x50), 1) << c.id;  // sent, once
  }
}

// Cancelled while it waits for its turn, a command is never sent, as a
// document is never begun: "requested" is not followed by its execution.
TEST_F(DocumentsFixture, ACommandCancelledBeforeItsTurnIsNotSent) {
  kaldo::documents::Desk::Taken taken =
      desk_->Take(json{{"id", "queued"}, {"command", {{"code", 0x50}, {"params", "1,100"}}}});
  ASSERT_TRUE(taken.job);
  EXPECT_EQ(Request(json{{"id", "queued"}, {"cancel", true}}).value("cancel", ""), "requested");
  const json reply = Finish(*taken.job);
  EXPECT_EQ(reply.value("outcome", ""), "not_executed") << reply;
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(Request(json{{"id", "queued"}, {"query", "state"}}).value("outcome", ""), "not_executed");
}

TEST_F(DocumentsFixture, ACommandCutByAStopIsJudgedAtTheNextStart) {
  for (const bool ran : {true, false}) {
    fake_ = FakeRegister();
    // The reading before, then the cash-in: its answer lost, or the command itself.
    (ran ? fake_.lose_answer_of : fake_.lose_command_of).insert(2);
    const std::string id = ran ? "cut-ran" : "cut-not";
    kaldo::documents::Desk::Taken taken = desk_->Take(json{{"id", id}, {"command", {{"code", 0x50}, {"params", "1,100"}}}});
    ASSERT_TRUE(taken.job);
    while (fake_.calls.size() < 2) taken.job->Advance(now_);
    taken.job.reset();
    Reopen();
    Recover();
    const json reply = Request(json{{"id", id}, {"query", "state"}});
    EXPECT_EQ(reply.value("outcome", ""), ran ? "executed" : "not_executed") << reply;
    EXPECT_EQ(fake_.cash, ran ? 1 : 0);
  }
}

TEST_F(DocumentsFixture, BadRequestsNameTheirFaultAndRunNothing) {
  struct Case {
    const char* request;
    const char* names;
    bool with_id;
  };
  const Case cases[] = {
      {R"({"document": {}})", "id", false},
      {R"({"id": "", "query": "state"})", "id", false},
      {R"({"id": "has space", "query": "state"})", "id", false},
      {R"({"id": 7, "query": "state"})", "id", false},
      {R"({"id": "ok"})", "one of", true},
      {R"({"id": "ok", "query": "state", "cancel": true})", "both", true},
      {R"({"id": "ok", "query": "everything"})", "query", true},
      {R"({"id": "ok", "cancel": 1})", "cancel", true},
      {R"({"id": "ok", "document": {"type": "cash_in", "password": 1, "sum": 5}})", "sum", true},
      {R"({"id": "ok", "command": {"code": 300}})", "code", true},
      {R"({"id": "ok", "command": {"code": 23, "params": "1,1,5 €"}})", "code page 866", true},
  };
  for (const Case& c : cases) {
    const json reply = Request(json::parse(c.request));
    EXPECT_EQ(reply.value("error", ""), "bad_request") << c.request;
    EXPECT_NE(reply.value("message", "").find(c.names), std::string::npos) << c.request << ": " << reply;
    EXPECT_EQ(reply.contains("id"), c.with_id) << c.request;
  }
  std::string long_id(65, 'a');
  EXPECT_EQ(Request(json{{"id", long_id}, {"query", "state"}}).value("error", ""), "bad_request");
  EXPECT_EQ(Request(json{{"id", std::string(64, 'a')}, {"query", "state"}}).value("state", ""), "unknown");
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(DocumentsFixture, TheJournalKeepsNoPasswordOfAnEndedDocumentAndForgetsOnlyOldIds) {
  Request(Receipt("kept"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() + "/documents.db").c_str(), &db), SQLITE_OK);
  auto text = [db](const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        out += (t ? t : "NULL") + std::string("|");
      }
    }
    sqlite3_finalize(s);
    return out;
  };
  EXPECT_EQ(text("PRAGMA user_version"), "1|");
  EXPECT_EQ(text("PRAGMA journal_mode"), "wal|");
  EXPECT_EQ(text("SELECT state || ' ' || IFNULL(password, 'NULL') FROM documents"), "done NULL|");
  EXPECT_EQ(text("SELECT printf('%02X %s %d', code, params, result) FROM steps WHERE id = 'kept' ORDER BY n"),
            "80 ****,1000,1000,1,0,0,0,0,\x95\xAB\xA5\xA1 0|80 ****,1000,1000,1,0,0,0,0,\x95\xAB\xA5\xA1 0|"
            "89 **** 0|85 ****,10000,0,0,0,0,0,0,0,0, 0|");
  sqlite3_close(db);

  // Thirty days on, the id is still there as long as fewer than 100,000 came after it.
  unix_now_ += kaldo::documents::kKeepSeconds + 1;
  EXPECT_EQ(journal_->Prune(unix_now_), 0);
  EXPECT_EQ(Request(json{{"id", "kept"}, {"query", "state"}}).value("state", ""), "done");

  // 100,000 more, of today: now it goes, and none of the new ones.
  ASSERT_EQ(sqlite3_open((dir_.path() + "/documents.db").c_str(), &db), SQLITE_OK);
  const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "INSERT INTO documents (id, vector, kind, request, state, created, updated) "
                           "SELECT 'new-' || i, 96, 'cash_in', '{}', 'done', " + std::to_string(unix_now_) +
                           ", 0 FROM n";
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  EXPECT_EQ(journal_->Prune(unix_now_), 1);
  EXPECT_EQ(Request(json{{"id", "kept"}, {"query", "state"}}).value("state", ""), "unknown");
  EXPECT_EQ(Request(json{{"id", "new-1"}, {"query", "state"}}).value("state", ""), "done");
}

TEST_F(DocumentsFixture, AJournalOfANewerDriverIsNotTouched) {
  desk_.reset();
  journal_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() + "/documents.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(kaldo::documents::Journal::Open(dir_.path() + "/documents.db", error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

// A row of the journal that no driver wrote (edited by hand, damaged) is
// resolved at start like any other, as far as it can be read: never the
// end of the driver, which would end every start after it.
TEST_F(DocumentsFixture, AnUnreadableOpenRowIsResolvedNotFatal) {
  desk_.reset();
  journal_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() + "/documents.db").c_str(), &db), SQLITE_OK);
  const char* rows[] = {"'{}'", "'{\"command\": 5}'", "'{\"command\": {\"code\": \"x\"}}'", "'not json'"};
  int n = 0;
  for (const char* request : rows) {
    const std::string id = "odd-" + std::to_string(++n);
    const std::string sql = "INSERT INTO documents (id, vector, kind, request, state, password, created, updated) "
                            "VALUES ('" + id + "', 96, 'command', " + request + ", 'running', '1', 1, 1);"
                            "INSERT INTO steps (id, n, code, params, sent) VALUES ('" + id + "', 1, 80, '****', 1)";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  Reopen();
  Recover();
  for (int i = 1; i <= n; ++i) {
    const json reply = Request(json{{"id", "odd-" + std::to_string(i)}, {"query", "state"}});
    EXPECT_EQ(reply.value("outcome", ""), "cannot_tell") << reply;
  }
}

// A journal the driver cannot use stops its start with the reason, for the
// administrator who reads it in the service's log.
TEST_F(DocumentsFixture, AJournalThatCannotBeUsedSaysWhy) {
  ASSERT_EQ(::mkdir((dir_.path() + "/a-directory.db").c_str(), 0700), 0);
  dir_.Write("not-a-database.db", std::string(4096, 'x'));
  ::symlink((dir_.path() + "/elsewhere.db").c_str(), (dir_.path() + "/a-link.db").c_str());
  const std::pair<const char*, std::string> cases[] = {
      {"a-directory.db", std::strerror(EISDIR)},
      {"not-a-database.db", "not a database"},
      {"a-link.db", std::strerror(ELOOP)},
  };
  for (const auto& [name, why] : cases) {
    std::string error;
    EXPECT_FALSE(kaldo::documents::Journal::Open(dir_.path() + "/" + name, error)) << name;
    EXPECT_NE(error.find(why), std::string::npos) << name << ": " << error;
  }
}

}  // namespace
}  // namespace kaldo_test
