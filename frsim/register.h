// The simulated register: executes intact command frames and keeps the
// register's state (shift, receipts, totals, tables, fiscal memory, paper).
// It knows nothing of the line; the line hands it frames that passed their
// check byte and sends back what it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace frsim {

struct RegisterOptions {
  std::string admin_password = "99";  // digits
  std::string tape_dir;               // receipt and control tape files; empty: paper is not kept
  std::string state_file;             // kept across restarts; empty: state lives in memory only
};

class Register {
 public:
  explicit Register(RegisterOptions options);
  ~Register();
  Register(const Register&) = delete;
  Register& operator=(const Register&) = delete;

  // Loads the state file when one is set and exists. A damaged file is refused
  // whole: false, with the reason in `error`, and the register keeps its fresh state.
  bool Load(std::string& error);

  // Executes one command: `command` is the frame without its length byte (code,
  // then parameters). Returns the answer frame without its length byte (code,
  // device error code, answer fields), always of the answer layout's length.
  // The state file, when set, is rewritten safely after every executed command.
  std::vector<std::uint8_t> Execute(std::span<const std::uint8_t> command);

 private:
  struct State;
  RegisterOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace frsim
