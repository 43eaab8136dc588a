// frsim's test bench as whole-system tests use it: its control socket (one
// command line out, one reply line back, with a deadline) and what its
// journal says the register executed, the judge of every crash test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace frsim_bench
