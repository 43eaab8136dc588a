// The documents' side of the JSON socket: takes a request object (a document,
// a command with an id, a query of an id's state, a cancel), answers what the
// journal knows at once and turns the rest into a job for the register's
// turn. An id is executed once: the same id again answers from the journal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/runner.h"

namespace kaldo::documents {

class Desk;

// What runs in one turn of the register: the documents left waiting for the
// register to answer, then the new one; its reply is the last one's.
class Job {
 public:
  Job(Desk& desk, std::vector<std::unique_ptr<Run>> runs, bool answer);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // The reply line once done (empty for a job nobody waits for).
  Progress Advance(Clock::time_point now);

 private:
  Desk& desk_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::size_t at_ = 0;
  bool answer_;
};

class Desk {
 public:
  explicit Desk(Context context) : context_(std::move(context)) {}

  struct Taken {
    nlohmann::json reply;       // when there is no job
    std::unique_ptr<Job> job;
  };
  // Any request but the driver's own state.
  Taken Take(const nlohmann::json& request);
  // Jobs for what the journal holds open: before anyone's work.
  std::vector<std::unique_ptr<Job>> Recover();
  // A job for the documents left in attention because the register did not
  // answer; nullptr when there are none.
  std::unique_ptr<Job> Retry();
  // Documents taken and not ended.
  std::size_t Open() const { return running_.size(); }

  // "bad_request" with the message, and the id when there was a valid one.
  static nlohmann::json BadRequest(const std::string& message, const nlohmann::json& id = nullptr);
  static bool ValidId(const nlohmann::json& id);

 private:
  friend class Job;
  Taken TakeWork(const std::string& id, Parsed parsed, const std::string& request);
  nlohmann::json StateOf(const std::string& id);
  nlohmann::json Cancel(const std::string& id);
  std::vector<std::unique_ptr<Run>> Unresolved();
  std::unique_ptr<Run> Recovery(const Entry& entry);

  Context context_;
  std::map<std::string, Run*> running_;  // taken and not ended, by id
  int since_prune_ = 0;
};

}  // namespace kaldo::documents
