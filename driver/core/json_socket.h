// The documents socket <rundir>/kaldo-VV.json: one UTF-8 JSON object a line
// each way. Documents, commands with an id, queries of an id and cancels go
// to the documents' desk; {"query": "driver"} answers the driver's own state
// at once, sending nothing to the register. A line that is not a JSON object
// is answered with a bad_request error and the connection stays; a line over
// 64 KiB ends the connection, as the binary socket's bound does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/server.h"
#include "documents/desk.h"

namespace kaldo::core {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Cuts lines at "\n" (a CR before it is dropped); lines of blanks alone are
// no requests.
class LineReader : public RequestReader {
 public:
  bool Feed(std::string_view bytes, std::deque<std::string>& complete, std::size_t max_complete,
            std::size_t& consumed) override;

 private:
  std::string line_;
  bool overflow_ = false;
};

// What {"query": "driver"} reports beside the documents open.
struct DriverFacts {
  std::uint8_t vector = 0;
  int port = 0;
  std::string device;
  std::int64_t up_since = 0;  // Unix seconds
  // The register's health: register_answering, answering_since,
  // last_answer, last_error, calls and failures (the commands sent to the
  // register through either socket, and those that ended with a result
  // other than 0); fields it does not give are null, the counts 0.
  std::function<nlohmann::json()> health;
};

nlohmann::json DriverState(const DriverFacts& facts, const documents::Desk& desk);

// One request line to its reply or its job.
Work HandleJsonLine(const std::string& line, documents::Desk& desk, const DriverFacts& facts);

Endpoint JsonEndpoint(int listen_fd, documents::Desk& desk, const DriverFacts& facts);

// The tasks that resolve what the journal holds open, for the first turns.
std::vector<std::unique_ptr<Task>> RecoveryTasks(documents::Desk& desk);
// A task that asks the register again about the documents it did not
// answer for; none when there are none.
std::unique_ptr<Task> RetryTask(documents::Desk& desk);

}  // namespace kaldo::core
