// A document is executed exactly once, whatever happens to the driver: killed
// before, during or after any command of a receipt, or with the host's power
// (driver and register together); started again, the document's id tells
// what the register did, and sending it again executes nothing. And a
// document runs as one unit while another client sells on the binary socket.
// Judged by frsim's journal and state, not by what the driver says.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "documents_fixture.h"

namespace kaldo_e2e {
namespace {

// Five sales of 1.00 to 5.00 and the closing, paid 20.00 in cash.
const std::vector<long long> kPrices = {100, 200, 300, 400, 500};
constexpr long long kTotal = 1500;
constexpr long long kCash = 2000;

struct Kill {
  const char* name;
  const char* pause;    // where frsim holds the command
  const char* release;  // how it goes on once the driver is dead
  bool power_cut;       // frsim went with the driver and is started again on its state
};

void PrintTo(const Kill& kill, std::ostream* os) { *os << kill.name; }

const Kill kKills[] = {
    {"before", "before", "drop", false},        // the command never reached the register
    {"during", "before", "resume", false},      // it had reached it whole; it ran after the driver died
    {"after", "after", "resume", false},        // it ran; its answer went nowhere
    {"power_cut", "after", "power-cut", true},  // it ran, then the host lost its power
    {"power_cut_before", "before", "power-cut", true},  // the host lost its power with the command unexecuted
};

class CrashMatrix : public FrsimDocumentsTest, public ::testing::WithParamInterface<Kill> {
 protected:
  void StopBoth() {
    control_.reset();
    StopDriver(*driver_);
    frsim_->Signal(SIGTERM);
    frsim_->Wait(30s);
    Forget();
  }

  // What the register holds agrees with the state the driver gives the id.
  void Judge(const json& reply) {
    const std::vector<frsim_bench::Executed> executed = Executed();
    const frsim_bench::Tally tally = Tally();
    EXPECT_FALSE(tally.receipt_open) << "mode " << tally.mode;
    EXPECT_LE(Ran(executed, 0x80), kPrices.size());  // no sale twice
    const std::string state = reply.value("state", "");
    if (state == "done") {
      EXPECT_EQ(Ran(executed, 0x80), kPrices.size());
      EXPECT_EQ(tally.drawer, kTotal);  // the cash taken less the change
      EXPECT_EQ(tally.receipts, 1);
      EXPECT_EQ(tally.totals, std::vector<long long>{kTotal});
      EXPECT_EQ(Ran(executed, 0x85), 1u);
      EXPECT_EQ(Ran(executed, 0x88), 0u);
      EXPECT_EQ(reply.value("document_number", -1), tally.document) << reply.dump();
      EXPECT_EQ(reply.value("total", ""), Money(kTotal));
      EXPECT_EQ(reply.value("change", ""), Money(kCash - kTotal));
    } else if (state == "annulled" || state == "refused") {
      EXPECT_EQ(tally.drawer, 0);
      EXPECT_EQ(tally.receipts, 0);
      EXPECT_EQ(Ran(executed, 0x85), 0u);
      // A receipt begun was annulled, once; one never begun needs nothing.
      EXPECT_EQ(Ran(executed, 0x88), Ran(executed, 0x80) > 0 ? 1u : 0u);
      EXPECT_EQ(tally.annulled, Ran(executed, 0x80) > 0 ? 1 : 0);
      if (state == "refused") {
        EXPECT_EQ(Ran(executed, 0x80), 0u) << "refused after a registration";
      }
    } else {
      ADD_FAILURE() << "neither done nor annulled nor refused: " << reply.dump();
    }
  }

  // Kills the driver at each command that `request` (without its id) sends when nothing goes
  // wrong, starts everything again, and has `judge` look at the id's state and at whether the
  // register ran `key`, the command that decides the request. Sent again, the request is the
  // journal's answer: the same reply, and nothing of the request runs again.
  using Judgement = std::function<void(const std::string& id, const json& state, bool key_ran)>;
  void KillAtEveryCommand(const json& request, int key, const Judgement& judge) {
    const Kill& kill = GetParam();
    StartFrsim();
    StartDriver();
    json reference = request;
    reference["id"] = "reference";
    ASSERT_FALSE(Ask(reference).is_null());
    const std::vector<frsim_bench::Executed> clean = Executed();
    const std::size_t commands = clean.size();
    const auto key_at = std::find_if(clean.begin(), clean.end(), [key](const auto& c) { return c.code == key; });
    ASSERT_NE(key_at, clean.end());
    const std::size_t decides = static_cast<std::size_t>(key_at - clean.begin()) + 1;
    StopBoth();

    for (std::size_t point = 1; point <= commands; ++point) {
      SCOPED_TRACE(std::string(kill.name) + " command " + std::to_string(point) + " of " + std::to_string(commands));
      StartFrsim();
      StartDriver();
      json sent = request;
      sent["id"] = std::string("crash-") + kill.name + "-" + std::to_string(point);
      ASSERT_EQ(control_->Ask(std::string("pause ") + kill.pause + " " + std::to_string(point)), "ok");
      kaldo_test::JsonClient till;
      ASSERT_TRUE(till.Connect(JsonSocket(), 5s));
      ASSERT_TRUE(till.Send(sent));
      ASSERT_EQ(control_->Ask("wait"), std::string("paused ") + kill.pause + " " + std::to_string(point));
      KillDriver();
      EXPECT_EQ(till.ReadLine(10s), std::nullopt);  // the driver died with the request
      ASSERT_EQ(control_->Ask(kill.release), "ok");
      if (kill.power_cut) {
        ASSERT_EQ(frsim_->Wait(30s), std::optional<int>(3)) << frsim_->Err();
        StartFrsim();
      }

      StartDriver();
      const json state = Query(sent["id"]);
      // The key command ran before a later command, or was held after it, or resumed.
      const bool ran = point > decides || (point == decides && (std::string(kill.pause) == "after" ||
                                                                 std::string(kill.release) == "resume"));
      EXPECT_EQ(Ran(Executed(), key), ran ? 1u : 0u);
      const std::size_t before = Executed().size();
      json again = Ask(sent);
      EXPECT_EQ(again.value("replayed", false), true) << again.dump();
      json first = state;
      first.erase("replayed");
      again.erase("replayed");
      EXPECT_EQ(again, first);
      const std::vector<frsim_bench::Executed> after = Executed();
      for (std::size_t i = before; i < after.size(); ++i) EXPECT_EQ(after[i].code, 0x11) << "sent again: " << i;
      judge(sent["id"], state, ran);
      StopBoth();
    }
  }

  // The shift's record in the fiscal memory holds the receipt, or nothing (the daily report closes it).
  void FiscalMemoryHolds(const std::string& id, bool closed) {
    const json report = Ask({{"id", id + "-z"}, {"document", {{"type", "z_report"}, {"password", 30}}}});
    EXPECT_TRUE(report.value("state", "") == "done" || report.value("state", "") == "refused") << report.dump();
    const frsim_bench::Tally closed_shift = Tally();
    EXPECT_EQ(closed_shift.shift_receipts, closed ? 1 : 0);
    EXPECT_EQ(closed_shift.shift_sales, closed ? kTotal : 0);
  }
};

TEST_P(CrashMatrix, AKilledDriverLeavesOneClosedReceiptOrNone) {
  KillAtEveryCommand({{"document", Receipt(kPrices, kCash)}}, 0x85,
                     [this](const std::string& id, const json& state, bool closed) {
                       Judge(state);
                       EXPECT_EQ(state.value("state", "") == "done", closed) << state.dump();
                       FiscalMemoryHolds(id, closed);
                     });
}

// A single command with an id is journaled like a document: its outcome is the register's.
TEST_P(CrashMatrix, AKilledDriverLeavesACommandWithAnIdExecutedOnceOrNot) {
  const json cash_in = {{"command", {{"code", 0x50}, {"params", "30,777"}}}};
  KillAtEveryCommand(cash_in, 0x50, [this](const std::string&, const json& state, bool ran) {
    EXPECT_EQ(state.value("outcome", ""), ran ? "executed" : "not_executed") << state.dump();
    const frsim_bench::Tally tally = Tally();
    EXPECT_EQ(tally.cash_ins, ran ? 1 : 0);
    EXPECT_EQ(tally.drawer, ran ? 777 : 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Kills, CrashMatrix, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<Kill>& kill) { return std::string(kill.param.name); });

// A seller's receipts on the binary socket, a sale and its closing as two calls
// (department 2, paid exactly 2.22), while documents go through the JSON socket.
bool Sellers(const frsim_bench::Executed& command) {
  return (command.code == 0x80 && command.params.substr(28, 2) == "02") ||
         (command.code == 0x85 && command.params.substr(8, 10) == "DE00000000");
}

TEST_F(FrsimDocumentsTest, ADocumentRunsAsOneUnitWhileAnotherClientSells) {
  StartFrsim();
  StartDriver();
  std::atomic<bool> selling{true};
  std::thread seller([this, &selling] {
    kaldo_test::WireClient wire;
    if (!wire.Connect(Socket(), 5s)) return;
    while (selling) {
      (void)wire.Call(0x80, kaldo_test::To866("30,1000,222,2,0,0,0,0,Касса 2"));
      (void)wire.Call(0x85, kaldo_test::To866("30,222,0,0,0,0,0,0,0,0,"));
    }
  });
  // The seller's receipts under way before the documents come.
  EXPECT_TRUE(WaitFor([this] { return Ran(Executed(), 0x85) >= 2; }));
  const std::vector<long long> prices = {111, 112, 113, 114, 115};
  std::vector<std::string> states;
  for (int i = 0; i < 4; ++i) {
    const json reply = Ask({{"id", "two-" + std::to_string(i)}, {"document", Receipt(prices, 1000)}});
    states.push_back(reply.value("state", reply.dump()));
  }
  selling = false;
  seller.join();

  // A document that found the seller's receipt open was refused, registering nothing; one that ran
  // has nothing of the seller's from the status read that began it to its closing.
  const std::vector<frsim_bench::Executed> executed = Executed();
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < executed.size(); ++i) {
    if (executed[i].code != 0x80 || Sellers(executed[i])) continue;
    std::size_t begin = i;
    while (begin > 0 && executed[begin - 1].code != 0x11) --begin;
    std::size_t end = i;
    while (end < executed.size() && (executed[end].code != 0x85 || Sellers(executed[end]))) ++end;
    ASSERT_LT(end, executed.size()) << "a document's sales without its closing";
    std::size_t sales = 0;
    for (std::size_t k = begin; k <= end; ++k) {
      EXPECT_FALSE(Sellers(executed[k])) << "the seller's command " << k + 1 << " inside a document";
      sales += executed[k].code == 0x80 ? 1 : 0;
    }
    EXPECT_EQ(sales, prices.size());
    i = end;
    ++blocks;
  }
  const auto done = static_cast<std::size_t>(std::count(states.begin(), states.end(), "done"));
  EXPECT_EQ(done + static_cast<std::size_t>(std::count(states.begin(), states.end(), "refused")), states.size())
      << ::testing::PrintToString(states);
  EXPECT_EQ(blocks, done);
  const frsim_bench::Tally tally = Tally();
  EXPECT_EQ(std::count(tally.totals.begin(), tally.totals.end(), 565), static_cast<long>(done));
}

// A driver killed while a receipt waits for paper finds it waiting again when it starts: it
// still answers what needs no register at once (the id's state), and once the paper is back it
// ends the receipt, annulled, as the register shows it open.
// Off until the driver answers what needs no register while it resolves the journal.
TEST_F(FrsimDocumentsTest, DISABLED_ADriverKilledWhileAReceiptWaitsForPaperAnswersAtOnceAndEndsItWhenPaperIsBack) {
  StartFrsim();
  StartDriver();
  ASSERT_EQ(control_->Ask("fault paper-out"), "ok");  // in the first sale's print
  kaldo_test::JsonClient till;
  ASSERT_TRUE(till.Connect(JsonSocket(), 5s));
  ASSERT_TRUE(till.Send({{"id", "paper"}, {"document", Receipt({100, 200}, 500)}}));
  EXPECT_TRUE(WaitFor([this] {
    return !json::parse(control_->Ask("state"), nullptr, false)["printer"].value("receipt_paper", true);
  }));
  EXPECT_EQ(StateOf(Query("paper")), "running");
  KillDriver();

  StartDriver();
  EXPECT_EQ(StateOf(Ask({{"id", "paper"}, {"query", "state"}}, 5s)), "running");
  EXPECT_TRUE(Ask({{"query", "driver"}}, 5s).contains("driver"));
  ASSERT_EQ(control_->Ask("paper receipt in"), "ok");
  json state;
  EXPECT_TRUE(WaitFor([&] {
    state = Query("paper");
    return StateOf(state) != "running" && StateOf(state) != "(no answer)";
  }, 60s));
  EXPECT_EQ(StateOf(state), "annulled") << state.dump();
  const frsim_bench::Tally tally = Tally();
  EXPECT_FALSE(tally.receipt_open) << tally.mode;
  EXPECT_EQ(tally.receipts, 0);
  EXPECT_EQ(tally.annulled, 1);
}

// A sale's frame lost on the line, and the next poll answered with the last answer again
// (the first sale's: the same code, which the link cannot tell from its own): the driver
// believes the second sale ran. The register's subtotal says otherwise; the receipt it
// holds is not the document's and must not be closed as the document's.
// Off until the driver checks the subtotal against the document before it closes.
TEST_F(FrsimDocumentsTest, DISABLED_AReceiptMissingASaleIsNeverClosedAsTheDocument) {
  StartFrsim();
  StartDriver();
  ASSERT_EQ(control_->Ask("pause before 3"), "ok");  // the status read, the first sale, then the second
  kaldo_test::JsonClient till;
  ASSERT_TRUE(till.Connect(JsonSocket(), 5s));
  ASSERT_TRUE(till.Send({{"id", "short"}, {"document", Receipt({100, 200}, 500)}}));
  ASSERT_EQ(control_->Ask("wait"), "paused before 3");
  ASSERT_EQ(control_->Ask("fault stale-answer"), "ok");
  ASSERT_EQ(control_->Ask("drop"), "ok");
  const json reply = till.Read().value_or(nullptr);
  const frsim_bench::Tally tally = Tally();
  EXPECT_FALSE(tally.receipt_open) << tally.mode;
  if (StateOf(reply) == "done") {
    EXPECT_EQ(tally.totals, std::vector<long long>{300}) << reply.dump();
    EXPECT_EQ(reply.value("total", ""), "3.00") << reply.dump();
  } else {
    EXPECT_EQ(StateOf(reply), "annulled") << reply.dump();
    EXPECT_EQ(tally.receipts, 0) << ::testing::PrintToString(tally.totals);
  }
}

}  // namespace
}  // namespace kaldo_e2e
