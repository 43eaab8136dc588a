// kaldo-status on two drivers of one runtime directory: one whose register
// (frsim) answers, one whose port does not exist; and a driver killed
// without a word. It asks the drivers only: frsim executes nothing for it.
#include <signal.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kaldo_fixture.h"

namespace kaldo_e2e {
namespace {

// Runs the status program as a child process and checks its output against calls the test has made
// itself, so the expected counts are known. Two drivers share one runtime directory: 60 has a live
// register and 61 has none. Status() captures one run, Drivers() indexes its JSON lines by vector,
// and Executed() counts journal lines to show whether the register was made to work.
class KaldoStatusTest : public KaldoTest {
 protected:
  struct Run {
    // Stays apart from the 0 and 1 the tests expect, so a run that outlasts the wait matches
    // neither.
    int status = -1;
    std::string out;
  };
  Run Status(const std::vector<std::string>& args = {}) {
    ChildProcess p;
    EXPECT_TRUE(p.Start(KALDO_STATUS_PATH, args, dir_.path(), Env()));
    Run run;
    run.status = p.Wait(60s).value_or(-1);
    run.out = p.Out();
    EXPECT_EQ(p.Err(), "");
    return run;
  }
  // The --json line of each vector.
  std::map<std::string, nlohmann::json> Drivers() {
    const Run run = Status({"--json"});
    std::map<std::string, nlohmann::json> drivers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a malformed line gives a discarded value that is no object, so the
      // check below fails and shows the line instead of throwing.
      const nlohmann::json driver = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(driver.is_object()) << line;
      // Two lines for one vector collapse into one entry, which the test's size check then
      // notices.
      if (driver.is_object()) drivers[driver.value("vector", "?")] = driver;
    }
    return drivers;
  }
  long Executed() const {
    const std::string journal = dir_.Read("ttyCOM1.journal");
    return static_cast<long>(std::count(journal.begin(), journal.end(), '\n'));
  }
};

TEST_F(KaldoStatusTest, TwoRegistersOneAnsweringAtAGlanceWithoutACommandToEither) {
  MapPorts({StartFrsim("ttyCOM1", 2)});
  dir_.Write("kaldo.cfg", CfgOf(2));
  auto answering = Serve("1", "60");
  auto silent = Serve("2", "61");

  // Must come before the calls below: once 61 has failed a call, the exit status is 1.
  const Run before = Status();
  EXPECT_EQ(before.status, 0) << before.out;  // no exchange yet: not known to fail
  EXPECT_NE(before.out.find("no exchange yet"), std::string::npos) << before.out;

  const auto status = Call(0x11, "30");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->al, 0);
  const auto refused = kaldo_test::CallOnce(Socket("61"), 0x11, "30", 60s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->al, 3);
  // Taken after the test's own 0x11, so a later difference can only come from the status runs.
  const long executed = Executed();

  std::map<std::string, nlohmann::json> drivers = Drivers();
  ASSERT_EQ(drivers.size(), 2u);
  const nlohmann::json& d60 = drivers["60"];
  EXPECT_EQ(d60["reached"], true);
  EXPECT_EQ(d60["pid"], answering->pid());
  EXPECT_EQ(d60["port"], 1);
  EXPECT_EQ(d60["device"], dir_.path() + "/ttyCOM1");
  EXPECT_EQ(d60["register_answering"], true);
  EXPECT_EQ(d60["calls"], 1);
  EXPECT_EQ(d60["failures"], 0);
  EXPECT_TRUE(d60["last_answer"].is_number_integer());
  EXPECT_EQ(d60["receipt_paper"], true);
  const nlohmann::json& d61 = drivers["61"];
  EXPECT_EQ(d61["register_answering"], false);
  EXPECT_EQ(d61["failures"], 1);
  EXPECT_EQ(d61["last_error"]["result"], 3);
  EXPECT_TRUE(d61["last_answer"].is_null());

  const Run table = Status();
  // One silent register is enough for 1, although 60 answers.
  EXPECT_EQ(table.status, 1) << table.out;  // a register does not answer
  EXPECT_NE(table.out.find("NOT ANSWERING since"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("result 3 eComBusy: Не могу открыть Сом-порт"), std::string::npos) << table.out;
  const Run metrics = Status({"--prometheus"});
  EXPECT_EQ(metrics.status, 1);
  // The closing line end pins the whole value: without it, "} 1" would also match a count of 12.
  for (const char* sample : {"kaldo_up{vector=\"60\"} 1\n", "kaldo_register_answering{vector=\"60\"} 1\n",
                             "kaldo_register_answering{vector=\"61\"} 0\n", "kaldo_calls_total{vector=\"61\"} 1\n",
                             "kaldo_call_failures_total{vector=\"61\"} 1\n"}) {
    EXPECT_NE(metrics.out.find(sample), std::string::npos) << sample << metrics.out;
  }
  EXPECT_EQ(Executed(), executed) << "kaldo-status made the register execute something";

  // A driver killed without a word leaves its sockets: no driver answers there.
  silent->Signal(SIGKILL);
  // Reaping the process first makes sure it is gone, so the next query meets only its leftover
  // socket.
  silent->Wait(30s);
  // This replaces the map's elements, so d60 and d61 dangle from here on; look entries up afresh.
  drivers = Drivers();
  EXPECT_EQ(drivers["61"]["reached"], false);
  EXPECT_EQ(drivers["61"]["problem"], "no driver listens (connection refused)");
  EXPECT_NE(Status({"--prometheus"}).out.find("kaldo_up{vector=\"61\"} 0\n"), std::string::npos);
  StopDriver(*answering);
}

}  // namespace
}  // namespace kaldo_e2e
