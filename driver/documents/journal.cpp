#include "documents/journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

namespace kaldo::documents {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY NOT NULL,        -- chosen by the till
  vector INTEGER NOT NULL,             -- the driver's vector: its register is the one that knows
  kind TEXT NOT NULL,                  -- receipt, cash_in, cash_out, x_report, z_report, command
  request TEXT NOT NULL,               -- the document as sent, without its password (JSON)
  state TEXT NOT NULL,                 -- running, done, refused, annulled, attention
  unresolved INTEGER NOT NULL DEFAULT 0, -- 1: attention because the register did not answer
  password TEXT,                       -- only while the document is open: its recovery needs it
  document_before INTEGER,             -- the register's document number before its first command
  reply TEXT,                          -- the reply of its end (JSON)
  created INTEGER NOT NULL,            -- Unix seconds
  updated INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS documents_created ON documents(created);
-- What a start resolves, and the retries look for, without reading every row.
CREATE INDEX IF NOT EXISTS documents_open ON documents(vector) WHERE state = 'running' OR unresolved = 1;
CREATE TABLE IF NOT EXISTS steps (
  id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  n INTEGER NOT NULL,                  -- 1, 2, ... in the order sent
  code INTEGER NOT NULL,               -- the command code
  params TEXT NOT NULL,                -- the parameter text, passwords as ****
  sent INTEGER NOT NULL,               -- Unix seconds, written before the command went out
  result INTEGER,                      -- the driver's result code, NULL until answered
  answer TEXT,                         -- the result text
  PRIMARY KEY (id, n)
);
)sql";

namespace {

constexpr int kBusyMilliseconds = 5000;

}  // namespace

// A prepared statement, reset for every use; parameters bound by position.
class Journal::Statement {
 public:
  using Value = std::variant<std::int64_t, std::string, std::nullptr_t>;
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }

  bool Bind(std::initializer_list<Value> values) {
    if (!ok_) return false;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int at = 1;
    for (const Value& v : values) {
      int rc = SQLITE_OK;
      if (const auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, at, *n);
      if (const auto* t = std::get_if<std::string>(&v)) {
        rc = sqlite3_bind_text(stmt_, at, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
      }
      if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt_, at);
      if (rc != SQLITE_OK) return false;
      ++at;
    }
    return true;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(stmt_); }
  bool Done(std::initializer_list<Value> values) {
    const bool done = Bind(values) && Step() == SQLITE_DONE;
    sqlite3_reset(stmt_);
    return done;
  }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::int64_t Number(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  void Reset() { sqlite3_reset(stmt_); }
  // A row of kEntryColumns.
  Entry ReadEntry() const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

std::unique_ptr<Journal> Journal::Open(const std::string& path, std::string& error) {
  // Created private: it holds a password while a document is open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  ::close(fd);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Journal> journal(new Journal(db));
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  auto exec = [&](const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = path + ": " + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
  };
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec("PRAGMA foreign_keys=ON")) {
    return nullptr;
  }
  Statement& version = journal->Prepare("PRAGMA user_version");
  if (!version.Bind({}) || version.Step() != SQLITE_ROW) {
    error = path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  const std::int64_t found = version.Number(0);
  version.Reset();
  if (found > kSchemaVersion) {
    error = path + ": written by a newer driver (schema " + std::to_string(found) + ")";
    return nullptr;
  }
  if (found < kSchemaVersion) {
    const std::string create = std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA user_version=" +
                               std::to_string(kSchemaVersion) + ";COMMIT;";
    if (!exec(create.c_str())) {
      exec("ROLLBACK");
      return nullptr;
    }
  }
  return journal;
}

Journal::Journal(sqlite3* db) : db_(db) {}

Journal::~Journal() {
  statements_.clear();
  sqlite3_close(db_);
}

Journal::Statement& Journal::Prepare(const char* sql) {
  auto& statement = statements_[sql];
  if (!statement) statement = std::make_unique<Statement>(db_, sql);
  return *statement;
}

namespace {

constexpr const char* kEntryColumns =
    "id, vector, kind, request, state, unresolved, password, document_before, reply, created";

}  // namespace

Entry Journal::Statement::ReadEntry() const {
  return Entry{Text(0), static_cast<int>(Number(1)), Text(2), Text(3), Text(4), Number(5) != 0, Text(6),
               Null(7) ? std::nullopt : std::optional<std::int64_t>(Number(7)), Text(8), Number(9)};
}

bool Journal::Find(const std::string& id, std::optional<Entry>& found) {
  static const std::string sql = std::string("SELECT ") + kEntryColumns + " FROM documents WHERE id = ?1";
  found.reset();
  Statement& s = Prepare(sql.c_str());
  if (!s.Bind({id})) return false;
  const int rc = s.Step();
  if (rc == SQLITE_ROW) found = s.ReadEntry();
  s.Reset();
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool Journal::Begin(const Entry& e) {
  return Prepare("INSERT INTO documents (id, vector, kind, request, state, password, created, updated) "
                 "VALUES (?1, ?2, ?3, ?4, 'running', ?5, ?6, ?6)")
      .Done({e.id, std::int64_t{e.vector}, e.kind, e.request, e.password, e.created});
}

bool Journal::SetDocumentBefore(const std::string& id, std::int64_t number) {
  return Prepare("UPDATE documents SET document_before = ?2 WHERE id = ?1").Done({id, number});
}

bool Journal::StepSent(const std::string& id, int n, int code, const std::string& masked_params, std::int64_t now) {
  return Prepare("INSERT OR REPLACE INTO steps (id, n, code, params, sent) VALUES (?1, ?2, ?3, ?4, ?5)")
      .Done({id, std::int64_t{n}, std::int64_t{code}, masked_params, now});
}

bool Journal::StepAnswered(const std::string& id, int n, int result, const std::string& answer) {
  return Prepare("UPDATE steps SET result = ?3, answer = ?4 WHERE id = ?1 AND n = ?2")
      .Done({id, std::int64_t{n}, std::int64_t{result}, answer});
}

bool Journal::Finish(const std::string& id, const std::string& state, const std::string& reply, bool unresolved,
                     std::int64_t now) {
  return Prepare("UPDATE documents SET state = ?2, reply = ?3, unresolved = ?4, updated = ?5, "
                 "password = CASE WHEN ?4 THEN password END WHERE id = ?1")
      .Done({id, state, reply, std::int64_t{unresolved ? 1 : 0}, now});
}

std::vector<StepRecord> Journal::Steps(const std::string& id) {
  std::vector<StepRecord> steps;
  Statement& s = Prepare("SELECT n, code, result, answer FROM steps WHERE id = ?1 ORDER BY n");
  if (!s.Bind({id})) return steps;
  while (s.Step() == SQLITE_ROW) {
    steps.push_back(StepRecord{static_cast<int>(s.Number(0)), static_cast<int>(s.Number(1)), !s.Null(2),
                               static_cast<int>(s.Number(2)), s.Text(3)});
  }
  s.Reset();
  return steps;
}

std::vector<Entry> Journal::Open(int vector) {
  static const std::string sql = std::string("SELECT ") + kEntryColumns +
                                 " FROM documents WHERE vector = ?1 AND (state = 'running' OR unresolved = 1)"
                                 " ORDER BY created, rowid";
  std::vector<Entry> entries;
  Statement& s = Prepare(sql.c_str());
  if (!s.Bind({std::int64_t{vector}})) return entries;
  while (s.Step() == SQLITE_ROW) {
    entries.push_back(s.ReadEntry());
  }
  s.Reset();
  return entries;
}

int Journal::Prune(std::int64_t now) {
  // Rows are numbered in the order they came: the kKeepDocuments newest stay whatever their age.
  const bool done = Prepare("DELETE FROM documents WHERE state <> 'running' AND unresolved = 0 AND created < ?1 "
                            "AND rowid <= (SELECT MAX(rowid) FROM documents) - ?2")
                        .Done({now - kKeepSeconds, kKeepDocuments});
  return done ? sqlite3_changes(db_) : 0;
}

}  // namespace kaldo::documents
