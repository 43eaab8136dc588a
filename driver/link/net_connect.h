// A TCP connection to a serial device server: the host resolved (a literal
// address without asking a resolver), each of its addresses tried in turn
// until one connects or the deadline passes, and the connection set for a
// line: small writes leave at once (the link sends single bytes and waits for
// the reply), and keep-alive probes find a server that vanished without a
// word while the line is idle.
#pragma once

#include <chrono>
#include <string>

#include "platform/dos_files.h"

namespace kaldo::link {

struct Connection {
  platform::UniqueFd fd;  // non-blocking; invalid when the connection failed
  std::string error;      // why, for the log
};

Connection ConnectTo(const std::string& host, const std::string& service, std::chrono::milliseconds within);

}  // namespace kaldo::link
