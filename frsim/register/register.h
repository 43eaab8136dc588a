// The simulated register: executes intact command frames and keeps the
// register's state (shift, receipts, totals, tables, fiscal memory, paper).
// It knows nothing of the line; the line hands it frames that passed their
// check byte and sends back what it returns.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "register/paper.h"

namespace frsim {

struct RegisterOptions {
  std::string admin_password = "99";  // digits
  std::string tape_dir;               // receipt and control tape files; empty: paper is not kept
  std::string state_file;             // kept across restarts; empty: state lives in memory only
  std::uint8_t port = 0;              // the device port the line serves (shown by the status)
  std::function<std::time_t()> clock;  // host time; empty: the system clock
  // Seconds the register's clock runs ahead of the host's; replaces the offset
  // the state file keeps. Nothing: the kept offset (0 for a fresh register).
  std::optional<std::int64_t> clock_offset;
  PrinterState printer;                // paper and cover at start
  // Asked once for every command that prints on the receipt tape: whether the
  // paper runs out halfway through that print.
  std::function<bool()> paper_runs_out;
};

// Exchange parameters of one device port: speed code 0..6 and time-out byte.
struct ExchangeParams {
  std::uint8_t speed = 0;
  std::uint8_t timeout = 100;
};

class Register {
 public:
  explicit Register(RegisterOptions options);
  ~Register();
  Register(const Register&) = delete;
  Register& operator=(const Register&) = delete;

  // Takes the state file's lock for the register's life, then loads the file
  // when it exists. A file another register holds, or a damaged one, is
  // refused whole: false, with the reason in `error`, and the register keeps
  // its fresh state. A clock offset given in the options replaces the one kept.
  bool Load(std::string& error);

  // Executes one command: `command` is the frame without its length byte (code,
  // then parameters). Returns the answer frame without its length byte (code,
  // device error code, answer fields): when the error code is 0, of exactly the
  // answer layout's length; otherwise the code and the error code alone. An
  // empty command gives an empty answer. The state file, when set, is rewritten
  // safely after every command that succeeded (a failed one changes nothing).
  std::vector<std::uint8_t> Execute(std::span<const std::uint8_t> command);

  // Exchange parameters of a device port (0..2; others read as the defaults
  // and are not stored). The line seeds its own port's speed at start and
  // reads it back after a successful 0x14.
  ExchangeParams GetExchangeParams(std::uint8_t port) const;
  void SetExchangeParams(std::uint8_t port, ExchangeParams params);
  // Whether the state file gave the register its state.
  bool loaded() const { return loaded_; }
  // The clock offset the state file kept that the option's offset replaced.
  std::optional<std::int64_t> replaced_clock_offset() const { return replaced_clock_offset_; }
  // Writes the state file now (when one is set); false with the reason in `error`.
  bool Keep(std::string& error);

  // The parameters of a command as a journal may show them: hex, every
  // password masked as "**" per byte.
  std::string ParamsText(std::span<const std::uint8_t> command) const;

  // The test bench's commands (see the control socket): one command line in,
  // one reply line out (without its line break); nothing when the register
  // does not know the command.
  std::optional<std::string> Control(std::string_view command);
  // The whole register as one line of JSON.
  std::string StateJson() const;

 private:
  struct State;
  RegisterOptions options_;
  std::unique_ptr<State> state_;
  bool saved_once_ = false;
  bool loaded_ = false;
  std::optional<std::int64_t> replaced_clock_offset_;
};

}  // namespace frsim
