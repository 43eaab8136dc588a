// Asking the drivers of a host for their state: the JSON sockets
// (kaldo-VV.json) of the runtime directories, and the driver query
// {"query": "driver"} on each, which the driver answers from what it knows
// without sending anything to its register.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kaldo_status {

struct DriverReport {
  std::string vector;     // the socket name's two hexadecimal digits, "60"
  std::string socket;     // the JSON socket's path
  bool reached = false;   // the driver answered the query
  std::string problem;    // why not, when !reached
  nlohmann::json driver;  // the reply's "driver" object, when reached
};

// The directories to look in: $KALDO_RUNTIME_DIR alone when set; else the
// service's directory (when this build has one) and the user's own default,
// $XDG_RUNTIME_DIR/kaldo or /tmp/kaldo-<uid>.
std::vector<std::string> RuntimeDirectories();

// The JSON sockets kaldo-VV.json in `dirs`, by vector and directory; a
// vector found twice is listed twice. A directory that is there but cannot
// be read (the group kaldo's, to one not in it) is named in `unreadable`
// with the reason; one that is not there holds no driver.
std::vector<DriverReport> FindDrivers(const std::vector<std::string>& dirs, std::vector<std::string>& unreadable);

// What the reply line of a driver query says; `report` keeps vector and socket.
void ReadReply(const std::string& line, DriverReport& report);

// Sends the query on the report's socket and waits for its reply line up to `timeout`.
void AskDriver(DriverReport& report, std::chrono::milliseconds timeout);

}  // namespace kaldo_status
