// Many receipts as documents against a register whose line keeps failing
// (lost and damaged answers, delays), whose paper runs out, and a driver
// killed now and then at a random command and started again: no document may
// be executed twice, none done without its receipt, none refused or annulled
// with one. Every receipt's total tells its document. KALDO_DOCUMENT_SOAK sets
// the number of documents (a few dozen by default); the run prints its counts.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "documents_fixture.h"

namespace kaldo_e2e {
namespace {

int Documents() {
  const char* given = std::getenv("KALDO_DOCUMENT_SOAK");
  const int documents = given ? std::atoi(given) : 0;
  return documents > 0 ? documents : 30;
}

// A fresh register every so many documents keeps its state line short.
constexpr int kDocumentsARegister = 100;
// A document's total in kopecks: 100.00 plus its number, so the tape tells whose a receipt is.
long long TotalOf(int document) { return 10000 + document; }

struct Counts {
  int documents = 0, twice = 0, done_without = 0, undone_with = 0;
  int done = 0, annulled = 0, refused = 0, attention = 0, other = 0;
  int kills = 0, paper_outs = 0, foreign_receipts = 0;
};

class DocumentSoak : public FrsimDocumentsTest {
 protected:
  void StartRegister(int seed) {
    // Rare enough to keep a document short: a dropped length byte alone costs the link
    // a byte wait for every byte it then awaits, seconds of them.
    StartFrsim({"--seed", std::to_string(seed), "--delay-ms", "150", "--fault", "drop-byte=0.003", "--fault",
                "corrupt-check=0.02", "--fault", "silent=0.005", "--fault", "stale-answer=0.01", "--fault",
                "delay=0.02"});
  }
  void StopRegister() {
    control_.reset();
    frsim_->Signal(SIGTERM);
    ASSERT_EQ(frsim_->Wait(30s), std::optional<int>(0)) << frsim_->Err();
    for (const char* name : {"fr.state", "fr.journal", "receipt-tape.txt", "control-tape.txt"})
      std::filesystem::remove(dir_.path() + "/" + name);
  }

  // A driver whose byte waits are one tick: the many time-outs stay short. A
  // status query between two tries keeps two calls in a row from sharing a code.
  void StartQuickDriver() {
    StartDriver();
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) (void)Call(0x11, "30");
      const auto reply = Call(0x14, "30,0,2,50");
      if (reply && reply->al == 0) return;
    }
    ADD_FAILURE() << "the byte waits could not be shortened";
  }

  // Puts the receipt paper back when it has run out, as a cashier does.
  void MendPaper() {
    const json state = json::parse(control_->Ask("state"), nullptr, false);
    if (!state.is_discarded() && !state["printer"].value("receipt_paper", true)) {
      EXPECT_EQ(control_->Ask("paper receipt in"), "ok");
    }
  }

  // The state of a document the driver's journal holds, once it is no longer running or waiting to be resolved.
  json Settled(const std::string& id) {
    json state;
    EXPECT_TRUE(WaitFor([&] {
      state = Query(id);
      const std::string s = StateOf(state);
      if (s != "running" && s != "attention" && s != "(no answer)") return true;
      MendPaper();
      return false;
    }, 120s)) << state.dump();
    return state;
  }

  // The reply to a document, the paper put back whenever it runs out meanwhile.
  json ReplyMendingPaper(kaldo_test::JsonClient& till) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const std::optional<json> reply = till.Read(200ms)) return *reply;
      MendPaper();
    }
    return nullptr;
  }
};

TEST_F(DocumentSoak, NoDocumentRunsTwiceAndEveryStateMatchesTheTape) {
  const int documents = Documents();
  std::mt19937 random(26);
  Counts counts;
  std::map<std::string, int> finals;
  StartRegister(1);
  StartQuickDriver();
  for (int first = 0; first < documents; first += kDocumentsARegister) {
    const int last = std::min(documents, first + kDocumentsARegister);
    std::map<int, std::string> states;
    for (int n = first; n < last; ++n) {
      const std::string id = "soak-" + std::to_string(n);
      const int sales = 1 + static_cast<int>(random() % 5);
      std::vector<long long> prices(static_cast<std::size_t>(sales - 1), 100);
      prices.push_back(TotalOf(n) - 100 * (sales - 1));
      const json receipt = Receipt(prices, TotalOf(n) + static_cast<long long>(random() % 5000));
      // One document in ten has its driver killed, one its paper run out; where, by chance.
      enum class Fate { kKilled, kPaperOut, kPlain };
      const Fate fate = n % 10 == 3 ? Fate::kKilled : n % 10 == 7 ? Fate::kPaperOut : Fate::kPlain;
      if (fate == Fate::kPaperOut) {
        ASSERT_EQ(control_->Ask("fault paper-out"), "ok");
        ++counts.paper_outs;
      }
      const std::size_t next = Executed().size() + 1;
      const bool after = random() % 2 == 0;
      const std::size_t point = next + random() % 3;
      if (fate == Fate::kKilled) {
        ASSERT_EQ(control_->Ask(std::string("pause ") + (after ? "after " : "before ") + std::to_string(point)), "ok");
      }
      kaldo_test::JsonClient till;
      ASSERT_TRUE(till.Connect(JsonSocket(), 5s));
      ASSERT_TRUE(till.Send({{"id", id}, {"document", receipt}}));
      json state;
      if (fate == Fate::kKilled && control_->Ask("wait 5").starts_with("paused ")) {
        KillDriver();
        ++counts.kills;
        ASSERT_EQ(control_->Ask(random() % 2 == 0 ? "resume" : "drop"), "ok");
        StartQuickDriver();
        state = Settled(id);
        const json again = Ask({{"id", id}, {"document", receipt}});
        EXPECT_EQ(StateOf(again), StateOf(state)) << id << " " << again.dump();
      } else {
        if (fate == Fate::kKilled) {
          EXPECT_EQ(control_->Ask("pause clear"), "ok");  // the document ended before the point
        }
        state = ReplyMendingPaper(till);
        if (StateOf(state) == "attention") state = Settled(id);
      }
      states[n] = StateOf(state);
    }

    // Whose receipts the register closed, by their totals.
    const frsim_bench::Tally tally = Tally();
    EXPECT_FALSE(tally.receipt_open) << "mode " << tally.mode;
    std::map<int, int> receipts;
    for (const long long total : tally.totals) {
      const long long n = total - TotalOf(0);
      if (n >= first && n < last) ++receipts[static_cast<int>(n)];
      else ++counts.foreign_receipts;
    }
    for (const auto& [n, state] : states) {
      const int made = receipts.count(n) != 0 ? receipts[n] : 0;
      ++counts.documents;
      ++finals[state];
      if (made > 1) ++counts.twice;
      if (state == "done" && made == 0) ++counts.done_without;
      if ((state == "refused" || state == "annulled") && made > 0) ++counts.undone_with;
      EXPECT_LE(made, 1) << "soak-" << n << " " << state;
      EXPECT_FALSE(state == "done" && made == 0) << "soak-" << n;
      EXPECT_FALSE((state == "refused" || state == "annulled") && made > 0) << "soak-" << n << " " << state;
    }
    StopRegister();
    if (last < documents) StartRegister(1 + last / kDocumentsARegister);
  }
  counts.done = finals["done"];
  counts.annulled = finals["annulled"];
  counts.refused = finals["refused"];
  counts.attention = finals["attention"];
  counts.other = counts.documents - counts.done - counts.annulled - counts.refused - counts.attention;
  std::printf("document soak: documents %d, executed twice %d, done without receipt %d, "
              "refused/annulled with one %d (done %d, annulled %d, refused %d, attention %d, other %d; "
              "driver kills %d, paper outs %d, receipts of no document %d)\n",
              counts.documents, counts.twice, counts.done_without, counts.undone_with, counts.done, counts.annulled,
              counts.refused, counts.attention, counts.other, counts.kills, counts.paper_outs,
              counts.foreign_receipts);
  std::fflush(stdout);
  EXPECT_EQ(counts.foreign_receipts, 0);
  EXPECT_EQ(counts.other, 0);
}

}  // namespace
}  // namespace kaldo_e2e
