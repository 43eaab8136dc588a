// The journal of documents: an SQLite database (documents.db in the driver's
// working directory; WAL, synchronous FULL, so that a committed step survives
// a power cut). One row a document under the till's id, one row a command
// the document sent, written before the command goes out and again after its
// answer, each write its own transaction. Readable with sqlite3; the schema
// is kSchema.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kaldo::documents {

inline constexpr const char* kJournalFile = "documents.db";
inline constexpr int kSchemaVersion = 1;
extern const char* const kSchema;

// A finished id is forgotten once it is older than this and this many
// documents came after it: at least 30 days and at least 100,000 documents.
inline constexpr std::int64_t kKeepSeconds = 30 * 24 * 3600;
inline constexpr std::int64_t kKeepDocuments = 100'000;

struct Entry {
  std::string id;
  int vector = 0;
  std::string kind;
  std::string request;  // the document as sent, without its password (JSON)
  std::string state;    // running, done, refused, annulled, attention
  bool unresolved = false;  // attention only because the register did not answer
  std::string password;     // kept while the document is open, for its recovery
  std::optional<std::int64_t> document_before;
  std::string reply;  // the final reply (JSON), once ended
  std::int64_t created = 0;
};

struct StepRecord {
  int n = 0;
  int code = 0;
  bool answered = false;
  int result = 0;
  std::string answer;  // the result text, code page 866
};

class Journal {
 public:
  // Opens or creates the database at `path` (mode 0600); an error text when
  // it cannot be used (not ours, a newer schema, not a database).
  static std::unique_ptr<Journal> Open(const std::string& path, std::string& error);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The entry of `id` in `found` (nullopt: none); false when the database
  // cannot be read, which is never taken for an unknown id.
  bool Find(const std::string& id, std::optional<Entry>& found);
  // Every call below returns false when the database did not take the write.
  bool Begin(const Entry& entry);
  bool SetDocumentBefore(const std::string& id, std::int64_t number);
  bool StepSent(const std::string& id, int n, int code, const std::string& masked_params, std::int64_t now);
  bool StepAnswered(const std::string& id, int n, int result, const std::string& answer);
  // The end of a document: its state and reply; the password goes.
  bool Finish(const std::string& id, const std::string& state, const std::string& reply, bool unresolved,
              std::int64_t now);
  std::vector<StepRecord> Steps(const std::string& id);
  // Documents of the vector's register begun and not finished, and those
  // waiting for it to answer.
  std::vector<Entry> Open(int vector);
  // Forgets what kKeepSeconds and kKeepDocuments allow; the number forgotten.
  int Prune(std::int64_t now);

 private:
  class Statement;
  explicit Journal(sqlite3* db);
  Statement& Prepare(const char* sql);
  sqlite3* db_;
  std::map<const char*, std::unique_ptr<Statement>> statements_;
};

}  // namespace kaldo::documents
