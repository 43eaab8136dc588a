// Documents through the driver's JSON socket against frsim, with frsim's test
// bench at hand: its control socket (pauses, faults, paper, the state), its
// journal and its state file in the test directory, so that a test can kill
// the driver (and cut frsim's power) at a chosen command, start both again
// and judge by what the register executed.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaldo_fixture.h"
#include "support/frsim_bench.h"
#include "support/json_client.h"

namespace kaldo_e2e {

using nlohmann::json;

class FrsimDocumentsTest : public KaldoTest {
 protected:
  void TearDown() override {
    control_.reset();
    if (driver_ && driver_->Running()) StopDriver(*driver_);
    if (frsim_ && frsim_->Running()) {
      frsim_->Signal(SIGTERM);
      frsim_->Wait(30s);
    }
    KaldoTest::TearDown();
  }

  // frsim on COM1 with its test bench; the register kept in fr.state, so a
  // frsim started again (after a power cut) holds what the last one executed.
  void StartFrsim(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--link",    Link(),      "--speed",   "2",          "--admin-password",
                                  "30",        "--state",   State(),     "--journal",  JournalPath(),
                                  "--tape",    dir_.path(), "--control", ControlPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    control_.reset();
    frsim_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(frsim_->Start(FRSIM_PATH, args, dir_.path()));
    ASSERT_TRUE(frsim_->WaitOutput("serving", 20s)) << frsim_->Err();
    control_ = std::make_unique<frsim_bench::Control>(ControlPath());
  }

  // A foreground driver on vector 60 for COM1, serving (its recovery done) once this returns.
  void StartDriver() {
    MapPorts({Link()});
    if (!dir_.Exists("kaldo.cfg")) dir_.Write("kaldo.cfg", CfgOf(2));
    driver_ = Serve();
  }

  void KillDriver() {
    driver_->Signal(SIGKILL);
    ASSERT_TRUE(driver_->Wait(30s).has_value());
  }

  // The whole test directory's register afresh: state, journal, tapes and the driver's journal.
  void Forget() {
    for (const char* name : {"fr.state", "fr.journal", "receipt-tape.txt", "control-tape.txt", "documents.db",
                             "documents.db-wal", "documents.db-shm"})
      std::filesystem::remove(dir_.path() + "/" + name);
  }

  std::string Link() const { return dir_.path() + "/ttyCOM1"; }
  std::string State() const { return dir_.path() + "/fr.state"; }
  std::string JournalPath() const { return dir_.path() + "/fr.journal"; }
  std::string ControlPath() const { return dir_.path() + "/fr.control"; }
  std::string JsonSocket() const { return dir_.path() + "/kaldo-60.json"; }

  std::vector<frsim_bench::Executed> Executed() const { return frsim_bench::ReadJournal(JournalPath()); }
  frsim_bench::Tally Tally() { return frsim_bench::TallyOf(*control_, dir_.path() + "/receipt-tape.txt"); }

  // One request on a connection of its own, and its reply (null when none came).
  json Ask(const json& request, std::chrono::milliseconds deadline = 60s) {
    kaldo_test::JsonClient client;
    if (!client.Connect(JsonSocket(), 5s)) return nullptr;
    return client.Ask(request, deadline);
  }
  json Query(const std::string& id) { return Ask({{"id", id}, {"query", "state"}}); }
  // The state a reply gives; "(no answer)" for none.
  static std::string StateOf(const json& reply) {
    return reply.is_object() ? reply.value("state", "(no state)") : "(no answer)";
  }

  // A receipt of one sale a price in `prices` (kopecks, one each, department 1), paid in cash.
  static json Receipt(const std::vector<long long>& prices, long long cash) {
    json items = json::array();
    for (std::size_t i = 0; i < prices.size(); ++i) {
      items.push_back({{"sale",
                        {{"quantity", "1.000"},
                         {"price", Money(prices[i])},
                         {"department", 1},
                         {"taxes", {0, 0, 0, 0}},
                         {"text", "Товар " + std::to_string(i + 1)}}}});
    }
    return {{"type", "receipt"}, {"password", 30}, {"items", items}, {"payments", {{"cash", Money(cash)}}}};
  }
  // "123.45"
  static std::string Money(long long kopecks) {
    const std::string cents = std::to_string(100 + kopecks % 100).substr(1);
    return std::to_string(kopecks / 100) + "." + cents;
  }

  std::unique_ptr<ChildProcess> frsim_;
  std::unique_ptr<ChildProcess> driver_;
  std::unique_ptr<frsim_bench::Control> control_;
};

// What the register executed of a kind: commands of `code` that it answered without error.
inline std::size_t Ran(const std::vector<frsim_bench::Executed>& executed, int code) {
  std::size_t n = 0;
  for (const frsim_bench::Executed& command : executed) n += command.code == code && command.error == 0 ? 1 : 0;
  return n;
}

}  // namespace kaldo_e2e
