// frsim's test bench as whole-system tests use it: its control socket (one
// command line out, one reply line back, with a deadline) and what its
// journal says the register executed, the judge of every crash test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace frsim_bench {

class Control {
 public:
  // Connects to the control socket at `path` (a test failure when it cannot).
  explicit Control(const std::string& path);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The reply line to `command`; "(no reply)" after `timeout`, "(closed)" when frsim went away.
  std::string Ask(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  int fd_ = -1;
  std::string buffer_;
};

// One line of frsim's journal: "2026-12-22T13:38:03.125Z 17 17 00 ****0148".
struct Executed {
  std::uint64_t number = 0;  // the sequence number in frsim's run (1 again after a restart)
  int code = 0;
  int error = 0;  // the device error code of its answer
  std::string params;
};

// Every command in the journal at `path`, in order; a line it cannot read is a test failure.
std::vector<Executed> ReadJournal(const std::string& path);

// What the register holds of the documents a test made: frsim's `state` line
// and its receipt tape (a register that is not fiscalized keeps no control tape).
struct Tally {
  int receipts = 0;                // receipts closed in this shift (operational registers 0..3)
  std::vector<long long> totals;   // the totals printed on the receipt tape ("ИТОГ"), kopecks, in order
  bool receipt_open = false;       // a receipt begun and neither closed nor annulled
  int annulled = 0;                // annulled receipts in this shift (operational register 20)
  int cash_ins = 0, cash_outs = 0;  // in this shift (operational registers 21, 22)
  long long drawer = 0;            // cash in the drawer, kopecks (money register 128)
  int document = 0;                // the register's last document number
  int shift_receipts = 0;          // receipts of the shifts in the fiscal memory (closed by daily reports)
  long long shift_sales = 0;       // and their sales totals, kopecks
  std::string mode;                // "mode/submode", for failure messages
};

// The tally of a `state` line and the receipt tape's text; a line that is not
// the state is a test failure (and an empty tally).
Tally TallyOf(const std::string& state_line, const std::string& receipt_tape);
// The state asked of frsim's control socket, with the receipt tape in the file `receipt_tape`.
Tally TallyOf(Control& control, const std::string& receipt_tape);

}  // namespace frsim_bench
