// "Did it run?": a call that, for a command that changes what the register
// can report, reads that before sending it and again after a lost answer,
// and tells executed, not executed or cannot tell. The commands and what
// each changes are the command table's (Check).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "command_table.h"
#include "connection.h"

namespace kaldo_client {

// One call as a connection makes it: the reply, or a failed connection.
struct CallOutcome {
  Reply reply;     // result -1 when the connection failed
  int error = 0;   // errno value when it failed
  bool sent = false;  // whether any of the request left (then it may have run)
};

class Caller {
 public:
  virtual ~Caller() = default;
  virtual CallOutcome Call(std::uint8_t code, std::string_view params) = 0;
};

// kNoSuchCommand: a code without a frame in the driver, never sent.
enum class Outcome { kExecuted = 1, kNotExecuted = 2, kCannotTell = 3, kNoSuchCommand = 4 };

struct Patience {
  int tries_before = 2;  // the first reading may collect an answer the register still held
  std::chrono::milliseconds after{30000};  // how long a register may stay silent after a lost answer
  int most_tries_after = 60;
};

struct Checked {
  CallOutcome call;  // the command's, or the failed reading's when it was not sent
  Outcome outcome = Outcome::kCannotTell;
};

Checked CheckedCall(Caller& caller, std::uint8_t code, std::string_view params, const Patience& patience = {});

}  // namespace kaldo_client
