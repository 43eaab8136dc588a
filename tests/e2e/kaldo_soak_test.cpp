// Many calls through the socket against a register whose line keeps failing:
// no command may run twice, and a call that reports success must carry the
// answer of its own command. KALDO_SOAK_CALLS sets the calls per fault mix
// (a few dozen by default); each mix prints its counts.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

struct FaultMix {
  const char* name;
  std::vector<std::string> faults;
  int seed;
  int speed = 2;                  // 9600 baud
  bool real_time = false;         // frsim sends at the line's rate
  const char* switch_params = "30,0,2,50";  // 0x14: byte waits of one tick
};

void PrintTo(const FaultMix& mix, std::ostream* os) { *os << mix.name; }

int Calls() {
  const char* given = std::getenv("KALDO_SOAK_CALLS");
  const int calls = given ? std::atoi(given) : 0;
  return calls > 0 ? calls : 40;
}

// Odd calls print a line, even ones take cash in, so no two calls in a row
// have one command code; both leave a mark of every execution on the receipt
// tape, and a cash-in answers its own document number.
bool IsCashIn(int call) { return call % 2 == 0; }
constexpr int kFirstSum = 1000;  // a cash-in's sum tells its call

struct Execution {
  int call;
  int document;  // cash in only
};

// The calls' marks on the receipt tape, in the order the register ran them.
std::vector<Execution> ExecutionsOnTape(const std::string& tape) {
  static const std::regex line_mark("SOAK-([0-9]+)-");
  static const std::regex cash_head("^ВНЕСЕНИЕ +№([0-9]+)$");
  std::vector<Execution> executions;
  std::istringstream lines(tape);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, line_mark)) {
      executions.push_back({std::stoi(m[1]), 0});
    } else if (std::regex_search(line, m, cash_head)) {
      const int document = std::stoi(m[1]);
      std::string sum_line;
      std::getline(lines, sum_line);
      std::string digits;
      for (char c : sum_line) {
        if (c >= '0' && c <= '9') digits += c;
      }
      executions.push_back({digits.empty() ? -1 : static_cast<int>(std::stoll(digits) - kFirstSum), document});
    }
  }
  return executions;
}

class SoakTest : public KaldoTest, public ::testing::WithParamInterface<FaultMix> {
 protected:
  void TearDown() override {
    if (frsim_) {
      frsim_->Signal(SIGTERM);
      frsim_->Wait(30s);
    }
  }

  void StartFrsim() {
    const std::string link = dir_.path() + "/ttyCOM1";
    std::vector<std::string> args{"--link", link, "--speed", std::to_string(GetParam().speed), "--admin-password", "30",
                                  "--journal", dir_.path() + "/journal", "--tape", dir_.path(), "--seed",
                                  std::to_string(GetParam().seed), "--delay-ms", "150"};
    if (GetParam().real_time) args.push_back("--real-time");
    for (const std::string& fault : GetParam().faults) {
      args.push_back("--fault");
      args.push_back(fault);
    }
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, args, dir_.path()));
    ASSERT_TRUE(frsim_->WaitOutput("serving", 20s)) << frsim_->Err();
    MapPorts({link});
  }

  int JournalLines() const {
    const std::string journal = dir_.Read("journal");
    return static_cast<int>(std::count(journal.begin(), journal.end(), '\n'));
  }

  std::unique_ptr<ChildProcess> frsim_;
};

TEST_P(SoakTest, NoCommandRunsTwiceAndEverySuccessCarriesItsOwnAnswer) {
  const int calls = Calls();
  StartFrsim();
  dir_.Write("kaldo.cfg", kaldo_test::To866("; Файл конфигурации драйвера kaldo.exe ") + "\r\nDSPEED=" +
                              std::to_string(GetParam().speed) + "\r\nLOG_ON=0\r\nPATH_D=" + dir_.path() +
                              "/kaldo.cfg\r\n");
  auto driver = Serve();
  // Short byte waits keep the many time-outs short; the speed stays. A status
  // query between two tries keeps two calls in a row from sharing a code.
  bool switched = false;
  for (int attempt = 0; attempt < 10 && !switched; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(Call(0x11, "30").has_value());
    }
    const auto reply = Call(0x14, GetParam().switch_params);
    ASSERT_TRUE(reply.has_value());
    switched = reply->al == 0;
  }
  ASSERT_TRUE(switched);
  const int setup_executions = JournalLines();

  std::vector<kaldo_test::WireReply> replies;
  for (int call = 0; call < calls; ++call) {
    const std::string params = IsCashIn(call) ? "30," + std::to_string(kFirstSum + call)
                                              : "30,2,SOAK-" + std::to_string(call) + "-";
    const auto reply = Call(IsCashIn(call) ? 0x50 : 0x17, params);
    ASSERT_TRUE(reply.has_value()) << "call " << call;
    replies.push_back(*reply);
  }

  // Every execution is in the journal and left its mark on the tape.
  const std::vector<Execution> executions = ExecutionsOnTape(dir_.Read("receipt-tape.txt"));
  std::istringstream journal(dir_.Read("journal"));
  std::string line;
  for (int skip = 0; skip < setup_executions && std::getline(journal, line);) ++skip;
  int journal_executions = 0;
  while (std::getline(journal, line)) {
    ++journal_executions;
    std::istringstream fields(line);
    std::string time, sequence, code, error;
    fields >> time >> sequence >> code >> error;
    EXPECT_TRUE((code == "17" || code == "50") && error == "00") << line;
  }
  EXPECT_EQ(journal_executions, static_cast<int>(executions.size()));
  EXPECT_LE(journal_executions, calls);

  std::map<int, std::vector<int>> runs;  // call -> the documents of its executions
  for (const Execution& e : executions) {
    EXPECT_TRUE(e.call >= 0 && e.call < calls) << e.call;
    runs[e.call].push_back(e.document);
  }
  int duplicates = 0;
  int false_successes = 0;
  int same_code_stale = 0;     // an earlier answer of the same code: the wire cannot tell
  int failures = 0;
  int failures_executed = 0;  // a reported failure may have executed
  std::ostringstream wrong;
  std::map<char, std::string> last_of_code;  // the register's last answer of each code
  for (int call = 0; call < calls; ++call) {
    const kaldo_test::WireReply& reply = replies[static_cast<std::size_t>(call)];
    const std::vector<int>& ran = runs[call];
    const std::string own = ran.empty()     ? ""
                            : IsCashIn(call) ? "50,00,30," + std::to_string(ran[0])
                                             : "17,00,30";
    const char code = IsCashIn(call) ? 'c' : 'p';
    if (ran.size() > 1) ++duplicates;
    EXPECT_TRUE(reply.al == 0 || reply.al == 1) << "call " << call << ": " << int(reply.al);
    if (reply.al != 0) {
      ++failures;
      failures_executed += !ran.empty();
      EXPECT_EQ(reply.text, "") << "call " << call;
    } else if (ran.empty() && reply.text == last_of_code[code] && !reply.text.empty()) {
      ++same_code_stale;
    } else if (ran.size() != 1 || reply.text != own) {
      ++false_successes;
      wrong << "call " << call << ": '" << reply.text << "' ran " << ran.size() << " times\n";
    }
    if (!ran.empty()) last_of_code[code] = own;
  }
  std::printf("soak %s: calls %d, duplicates %d, false successes %d, same-code stale answers %d, "
              "failures reported %d (executed all the same %d)\n",
              GetParam().name, calls, duplicates, false_successes, same_code_stale, failures, failures_executed);
  std::fflush(stdout);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(false_successes, 0) << wrong.str();
  StopDriver(*driver);
}

const std::vector<std::string> kAllFaults = {"drop-byte=0.05",    "corrupt-check=0.05", "junk-enq=0.05",
                                             "silent=0.05",       "stale-answer=0.05",  "delay=0.05"};

// Each kind alone at a rate that strikes several times in a run, then all of
// them (vanish ends the register, so it is no mix of its own here).
INSTANTIATE_TEST_SUITE_P(
    Faults, SoakTest,
    ::testing::Values(FaultMix{"drop_byte", {"drop-byte=0.2"}, 1}, FaultMix{"corrupt_check", {"corrupt-check=0.2"}, 2},
                      FaultMix{"junk_enq", {"junk-enq=0.15"}, 3}, FaultMix{"silent", {"silent=0.1"}, 4},
                      FaultMix{"stale_answer", {"stale-answer=0.15"}, 5}, FaultMix{"delay", {"delay=0.3"}, 6},
                      FaultMix{"all", kAllFaults, 7},
                      // Byte waits of 0 ticks at 2400 baud, the bytes paced as on a real line.
                      FaultMix{"zero_tick_clean", {}, 8, 0, true, "30,0,0,20"},
                      FaultMix{"zero_tick_all", kAllFaults, 9, 0, true, "30,0,0,20"}),
    [](const ::testing::TestParamInfo<FaultMix>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kaldo_e2e
