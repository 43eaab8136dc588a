/*
 * Takes client requests by id and makes sure that an id already in the journal is answered from
 * there, not run again. Take() checks the request and answers queries and cancels at once; a
 * document or command goes to TakeWork(), which journals it and returns a Job to be stepped. A Job
 * runs its Runs in order and lists them in the desk's running_ map, where Cancel() finds them.
 * Entries left open are rebuilt by Recovery() and run again as recoveries: all of them by
 * Recover(), the unresolved ones by Retry() or ahead of the next new work.
 */
#include "documents/desk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace kaldo::documents {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxIdLength = 64;
constexpr int kPruneEvery = 1000;

// Invalid UTF-8 is replaced, where the default handler would throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A finished entry's reply as the journal keeps it, with its id.
json Stored(const Entry& entry) {
  // Parsing without exceptions lets an empty or damaged reply fall back to the entry's bare state.
  json reply = json::parse(entry.reply, nullptr, false);
  if (!reply.is_object()) reply = json{{"state", entry.state}};
  reply["id"] = entry.id;
  reply["replayed"] = true;
  return reply;
}

// Nothing is known of the id, and nothing is run under it.
json JournalUnreadable(const std::string& id) {
  return json{{"id", id}, {"error", "journal"}, {"message", "the journal cannot be read; nothing was sent"}};
}

// The commands a journaled document sends, its password left out: what
// makes two documents the same, whatever fields the driver ignores they
// carry and however their numbers are written. nullopt for a command.
std::optional<std::vector<std::pair<int, std::string>>> CommandsOf(const std::string& request) {
  json doc = json::parse(request, nullptr, false);
  if (!doc.is_object() || !doc.contains("type")) return std::nullopt;
  // Both texts get the same password before parsing, so the comparison cannot depend on it.
  doc["password"] = 0;
  const Parsed parsed = ParseDocument(doc);
  if (!parsed.document) return std::nullopt;
  std::vector<std::pair<int, std::string>> commands;
  for (const Step& step : parsed.document->steps) commands.emplace_back(step.code, step.params);
  return commands;
}

bool SameRequest(const std::string& known, const std::string& request) {
  if (known == request) return true;
  const auto before = CommandsOf(known);
  const auto now = CommandsOf(request);
  // Two texts that yield no command list do not match here; such requests, single commands among
  // them, are the same only when their bytes are equal.
  return before && now && *before == *now;
}

}  // namespace

// The map holds bare pointers to runs this job owns and the job refers back to the desk, so the
// desk must outlive its jobs.
Job::Job(Desk& desk, std::vector<std::unique_ptr<Run>> runs, bool answer)
    : desk_(desk), runs_(std::move(runs)), answer_(answer) {
  for (const auto& run : runs_) desk_.running_[run->id()] = run.get();
}

Job::~Job() {
  for (const auto& run : runs_) {
    const auto it = desk_.running_.find(run->id());
    // Removes only this job's own pointer: the id may have been dropped by Advance() and
    // registered since by another job.
    if (it != desk_.running_.end() && it->second == run.get()) desk_.running_.erase(it);
  }
}

// Steps the current run once. When it ends and others follow, the job reports itself not done and
// due now, so the caller gets control between two runs. Replies of earlier runs are dropped; only
// the last is answered, which is why TakeWork() puts the client's own run at the end.
Progress Job::Advance(Clock::time_point now) {
  if (at_ >= runs_.size()) return Progress{true, {}, {}};
  Progress progress = runs_[at_]->Advance(now);
  if (!progress.done) return progress;
  const std::string id = runs_[at_]->id();
  desk_.running_.erase(id);
  if (++at_ < runs_.size()) return Progress{false, {}, now};
  if (!answer_) return Progress{true, {}, {}};
  progress.reply["id"] = id;
  return progress;
}

bool Desk::ValidId(const json& id) {
  if (!id.is_string()) return false;
  const std::string& text = id.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxIdLength) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '/' || c == '-';
  });
}

json Desk::BadRequest(const std::string& message, const json& id) {
  json reply{{"error", "bad_request"}, {"message", message}};
  if (!id.is_null()) reply["id"] = id;
  return reply;
}

Desk::Taken Desk::Take(const json& request) {
  const auto id_field = request.find("id");
  if (id_field == request.end()) return {BadRequest("id is missing"), nullptr};
  if (!ValidId(*id_field)) return {BadRequest("id must be 1 to 64 characters of A-Z a-z 0-9 . _ : / -"), nullptr};
  const std::string id = id_field->get<std::string>();
  const char* const kinds[] = {"document", "command", "query", "cancel"};
  const char* kind = nullptr;
  for (const char* k : kinds) {
    // Looks at all four names, so that a request carrying two is refused, not settled by their
    // order.
    if (!request.contains(k)) continue;
    if (kind) return {BadRequest(std::string("a request is one of document, command, query, cancel: both ") + kind +
                                     " and " + k, id),
                      nullptr};
    kind = k;
  }
  if (!kind) return {BadRequest("a request needs one of document, command, query, cancel", id), nullptr};
  const json& body = request.at(kind);
  const std::string what = kind;
  // Queries and cancels return no job, so they are answered without waiting for the register.
  if (what == "query") {
    if (body != "state") return {BadRequest("query must be \"state\" (or \"driver\" without an id)", id), nullptr};
    return {StateOf(id), nullptr};
  }
  if (what == "cancel") {
    if (body != true) return {BadRequest("cancel must be true", id), nullptr};
    return {Cancel(id), nullptr};
  }
  if (what == "document") {
    json canonical = body;
    // Keeps the password out of the journaled request text; TakeWork() stores it in a field of its
    // own. A repeat with another password therefore still counts as the same document.
    if (canonical.is_object()) canonical.erase("password");
    return TakeWork(id, ParseDocument(body), Dump(canonical));
  }
  Parsed parsed = ParseCommand(body);
  // The empty request text is never used: TakeWork() returns on a rejection before reading it.
  if (!parsed.document) return TakeWork(id, std::move(parsed), {});
  const Step& step = parsed.document->steps.front();
  // The check is optional, and a non-empty answer is the reason for refusal. It comes before the
  // journal, so a refused command leaves its id free.
  if (context_.unsendable) {
    if (const std::string why = context_.unsendable(step.code, step.params); !why.empty()) return {BadRequest(why, id), nullptr};
  }
  // Parameters are masked before they are journaled or compared, so commands that differ only in
  // what the mask hides count as one request.
  const json canonical{{"code", step.code}, {"params", context_.mask(step.code, step.params)}};
  return TakeWork(id, std::move(parsed), Dump(json{{"command", canonical}}));
}

Desk::Taken Desk::TakeWork(const std::string& id, Parsed parsed, const std::string& request) {
  if (!parsed.document) {
    // A malformed request gets an error without a state, a refused one the state "refused".
    // Neither is journaled, so the id can be used again.
    if (!parsed.rejection.refused) return {BadRequest(parsed.rejection.message, id), nullptr};
    return {json{{"id", id}, {"state", "refused"}, {"error", 0}, {"error_text", ""}, {"message", parsed.rejection.message}},
            nullptr};
  }
  std::optional<Entry> known;
  if (!context_.journal->Find(id, known)) return {JournalUnreadable(id), nullptr};
  if (known) {
    // Its reply tells of another register: never ours to replay.
    if (known->vector != context_.vector) {
      char vector[8];
      std::snprintf(vector, sizeof vector, "%02X", known->vector & 0xFF);
      return {json{{"id", id},
                   {"error", "id_reused"},
                   {"message", std::string("the id was used on the register of the driver on vector ") + vector}},
              nullptr};
    }
    // Asked only after the vector matched; the same id with other content is an error, never a
    // replay.
    if (!SameRequest(known->request, request)) {
      return {json{{"id", id}, {"error", "id_reused"}, {"message", "the id was used for another " + known->kind}},
              nullptr};
    }
    if (known->state == "running") return {json{{"id", id}, {"state", "running"}, {"replayed", true}}, nullptr};
    return {Stored(*known), nullptr};
  }
  Document& document = *parsed.document;
  Entry entry;
  entry.id = id;
  entry.vector = context_.vector;
  entry.kind = KindName(document.kind);
  entry.request = request;
  entry.password = document.password;
  entry.created = context_.unix_now();
  // The entry must be on record before anything is sent, otherwise a repeat after a crash would
  // find no trace of the id and run it twice.
  if (!context_.journal->Begin(entry)) {
    return {json{{"id", id}, {"state", "refused"}, {"error", 0}, {"error_text", ""},
                 {"message", "the journal cannot be written; nothing was sent"}},
            nullptr};
  }
  if (++since_prune_ >= kPruneEvery) {
    since_prune_ = 0;
    context_.journal->Prune(context_.unix_now());
  }
  // Older entries with an unresolved outcome go first, so they are dealt with before the new work
  // touches the register.
  std::vector<std::unique_ptr<Run>> runs = Unresolved();
  runs.push_back(std::make_unique<Run>(context_, id, std::move(document), false));
  return {nullptr, std::make_unique<Job>(*this, std::move(runs), true)};
}

json Desk::StateOf(const std::string& id) {
  std::optional<Entry> known;
  // Answers from the journal alone; a failed read is kept apart from an id that is simply not
  // there.
  if (!context_.journal->Find(id, known)) return JournalUnreadable(id);
  if (!known) return json{{"id", id}, {"state", "unknown"}};
  if (known->state == "running") return json{{"id", id}, {"state", "running"}};
  return Stored(*known);
}

json Desk::Cancel(const std::string& id) {
  json reply = StateOf(id);
  // The journal's own error is a word; a document's "error" is the register's code.
  if (const auto error = reply.find("error"); error != reply.end() && error->is_string()) return reply;
  reply.erase("replayed");
  const auto it = running_.find(id);
  // The map decides, not the journal: only a run some job still holds can be asked to stop. The
  // call is a request, so the state stays "running" and the outcome has to be queried later.
  if (it != running_.end()) {
    it->second->Cancel();
    reply["state"] = "running";
    reply["cancel"] = "requested";
    return reply;
  }
  // With no live run, a known id is too late to cancel, even if the journal still has it as
  // running.
  reply["cancel"] = reply["state"] == "unknown" ? "unknown" : "too_late";
  return reply;
}

// Rebuilds enough of a journaled entry to find out how it ended. A command gets back only its
// code, since its parameters were stored masked; a document is parsed again with its password
// restored.
std::unique_ptr<Run> Desk::Recovery(const Entry& entry) {
  Document document;
  if (entry.kind == KindName(Kind::kCommand)) {
    const json request = json::parse(entry.request, nullptr, false);
    document.kind = Kind::kCommand;
    document.password = entry.password;
    // A row the driver did not write may hold anything: a code not read is one without a check (cannot tell).
    std::int64_t code = 0;
    if (request.is_object()) {
      const auto command = request.find("command");
      if (command != request.end() && command->is_object()) {
        const auto given = command->find("code");
        if (given != command->end() && given->is_number_integer()) code = given->get<std::int64_t>();
      }
    }
    // A code outside 0 to 255 becomes 0, where a plain cast would turn 256 + 5 into the valid code
    // 5.
    document.steps.push_back(Step{static_cast<std::uint8_t>(code >= 0 && code <= 255 ? code : 0), {}, Role::kSingle});
  } else {
    json request = json::parse(entry.request, nullptr, false);
    if (request.is_object()) {
      // The password was journaled as text and goes back as a number; text without leading digits
      // gives 0.
      request["password"] = std::strtoll(entry.password.c_str(), nullptr, 10);
      if (Parsed parsed = ParseDocument(request); parsed.document) document = std::move(*parsed.document);
    }
    if (document.steps.empty()) {
      // Not readable any more: resolved as a receipt, which covers every kind.
      document.kind = Kind::kReceipt;
      document.password = entry.password;
    }
  }
  // The callers' entries live only as long as their loops over Open(), so Run has to take what it
  // needs while it is built.
  return std::make_unique<Run>(context_, entry.id, std::move(document), true, &entry);
}

std::vector<std::unique_ptr<Run>> Desk::Unresolved() {
  std::vector<std::unique_ptr<Run>> runs;
  for (const Entry& entry : context_.journal->Open(context_.vector)) {
    // Skips an id that a job already holds, so no entry is resolved by two runs at once.
    if (entry.unresolved && !running_.count(entry.id)) runs.push_back(Recovery(entry));
  }
  return runs;
}

std::unique_ptr<Job> Desk::Retry() {
  std::vector<std::unique_ptr<Run>> runs = Unresolved();
  if (runs.empty()) return nullptr;
  return std::make_unique<Job>(*this, std::move(runs), false);
}

// Makes one job per open entry, unresolved or not, so each can be queued as a task of its own. It
// does not look at running_, so it belongs before any work is taken; later calls go through
// Retry().
std::vector<std::unique_ptr<Job>> Desk::Recover() {
  context_.journal->Prune(context_.unix_now());
  std::vector<std::unique_ptr<Job>> jobs;
  for (const Entry& entry : context_.journal->Open(context_.vector)) {
    std::vector<std::unique_ptr<Run>> runs;
    runs.push_back(Recovery(entry));
    jobs.push_back(std::make_unique<Job>(*this, std::move(runs), false));
  }
  return jobs;
}

}  // namespace kaldo::documents
