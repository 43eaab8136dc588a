#include "core/json_socket.h"

#include <unistd.h>

#include <memory>

namespace kaldo::core {
namespace {

using nlohmann::json;

// A request is a few levels deep; unknown fields may add some.
constexpr int kMaxDepth = 64;

std::string Line(const json& reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// A document's job as the register's turn runs it.
class JobTask : public Task {
 public:
  explicit JobTask(std::unique_ptr<documents::Job> job) : job_(std::move(job)) {}
  Step Advance() override {
    documents::Progress progress;
    try {
      progress = job_->Advance(Clock::now());
    } catch (const std::exception& e) {
      // Never a dead driver: the journal keeps the document open for recovery.
      return Step{true, Line(documents::Desk::BadRequest(std::string("internal error: ") + e.what())), {}};
    }
    if (!progress.done) return Step{false, {}, progress.next};
    return Step{true, progress.reply.is_null() ? std::string() : Line(progress.reply), {}};
  }
  // Taken into the journal, a document runs whoever waits for its reply.
  bool Kept() const override { return true; }

 private:
  std::unique_ptr<documents::Job> job_;
};

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

bool LineReader::Feed(std::string_view bytes, std::deque<std::string>& complete, std::size_t max_complete,
                      std::size_t& consumed) {
  consumed = 0;
  if (overflow_) return false;
  const std::size_t total = bytes.size();
  while (!bytes.empty() && complete.size() < max_complete) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    line_.append(piece);
    // A CR last may be the first half of the line's end.
    if (line_.size() - (!line_.empty() && line_.back() == '\r' ? 1 : 0) > kMaxLineBytes) {
      overflow_ = true;
      return false;
    }
    if (end == std::string_view::npos) {
      bytes = {};
      break;
    }
    bytes.remove_prefix(end + 1);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!Blank(line_)) complete.push_back(std::move(line_));
    line_.clear();
  }
  consumed = total - bytes.size();
  return true;
}

json DriverState(const DriverFacts& facts, const documents::Desk& desk) {
  static const char hex[] = "0123456789ABCDEF";
  json state{{"vector", std::string{hex[facts.vector >> 4], hex[facts.vector & 0xF]}},
             {"pid", ::getpid()},
             {"port", facts.port},
             {"device", facts.device},
             {"up_since", facts.up_since},
             {"register_answering", nullptr},
             {"answering_since", nullptr},
             {"last_answer", nullptr},
             {"last_error", nullptr},
             {"calls", 0},
             {"failures", 0},
             {"documents_open", desk.Open()}};
  if (facts.health) {
    const json health = facts.health();
    if (health.is_object()) {
      for (const auto& [key, value] : health.items()) state[key] = value;
    }
  }
  return json{{"driver", state}};
}

Work HandleJsonLine(const std::string& line, documents::Desk& desk, const DriverFacts& facts) {
  Work work;
  // The parser stops at a NUL as at the end: what follows it would be lost unseen.
  bool too_deep = false;
  const json request = line.find('\0') != std::string::npos
                           ? json(json::value_t::discarded)
                           : json::parse(line, [&too_deep](int depth, json::parse_event_t, const json&) {
                               // Not even built: a value that deep would be copied and written out recursively.
                               if (depth > kMaxDepth) too_deep = true;
                               return !too_deep;
                             }, false);
  if (too_deep) {
    work.reply = Line(documents::Desk::BadRequest("nested deeper than " + std::to_string(kMaxDepth) + " levels"));
    return work;
  }
  if (request.is_discarded()) {
    work.reply = Line(documents::Desk::BadRequest("not JSON"));
    return work;
  }
  if (!request.is_object()) {
    work.reply = Line(documents::Desk::BadRequest("not a JSON object"));
    return work;
  }
  const auto query = request.find("query");
  if (query != request.end() && *query == "driver" && !request.contains("id")) {
    work.reply = Line(DriverState(facts, desk));
    return work;
  }
  documents::Desk::Taken taken = desk.Take(request);
  if (taken.job) {
    work.task = std::make_unique<JobTask>(std::move(taken.job));
  } else {
    work.reply = Line(taken.reply);
  }
  return work;
}

std::vector<std::unique_ptr<Task>> RecoveryTasks(documents::Desk& desk) {
  std::vector<std::unique_ptr<Task>> tasks;
  for (auto& job : desk.Recover()) tasks.push_back(std::make_unique<JobTask>(std::move(job)));
  return tasks;
}

std::unique_ptr<Task> RetryTask(documents::Desk& desk) {
  std::unique_ptr<documents::Job> job = desk.Retry();
  if (!job) return nullptr;
  return std::make_unique<JobTask>(std::move(job));
}

Endpoint JsonEndpoint(int listen_fd, documents::Desk& desk, const DriverFacts& facts) {
  Endpoint endpoint;
  endpoint.listen_fd = listen_fd;
  endpoint.new_reader = [] { return std::make_unique<LineReader>(); };
  endpoint.handle = [&desk, &facts](std::string line) { return HandleJsonLine(line, desk, facts); };
  return endpoint;
}

}  // namespace kaldo::core
