#include "component_support/sqlite.h"

#include <chrono>
#include <thread>

namespace component_support {

namespace {

// Long enough to ride out a burst of concurrent writers; each write
// transaction of the components is short.
constexpr int kBusyTimeoutMs = 15000;
constexpr int kWriteAttempts = 5;

}  // namespace

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use)
    : connection_(&connection), stmt_(stmt), in_use_(in_use) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(other.stmt_), in_use_(other.in_use_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) connection_->fail(rc);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) connection_->fail(rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) connection_->fail(rc);
  return *this;
}

Statement& Statement::bind(int index, Blob value) {
  int rc = sqlite3_bind_blob(stmt_, index, value.bytes.data(), static_cast<int>(value.bytes.size()),
                             SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) connection_->fail(rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) connection_->fail(rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  connection_->fail(rc);
}

void Statement::run() {
  while (step()) {
  }
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::bytes(int column) const {
  const void* bytes = sqlite3_column_blob(stmt_, column);
  if (bytes == nullptr) return {};
  return std::string(static_cast<const char*>(bytes),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

namespace {
// Both settings can be changed only before SQLite starts.
void configure_once() {
  static const bool configured = [] {
    // SQLite counts every allocation under one process-wide lock unless told
    // not to; with calls on many threads that lock is where they queue.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Every page cache otherwise takes one block for its first 20 pages
    // (87 KB with 4 KB pages) when it reads its first page. A statement with
    // a temporary b-tree (an IN list, an ORDER BY with a LIMIT) has a page
    // cache of its own for each run, so each run allocated that block and
    // freed it at its end; lying at the top of a thread's heap, its pages
    // went back to the system (madvise) and the next run faulted them in
    // again. Without the block a cache takes its pages one at a time, as it
    // already does past its first 20.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    return true;
  }();
  (void)configured;
}

int open_flags(Connection::Mode mode) {
  switch (mode) {
    case Connection::Mode::kReadOnly:
      return SQLITE_OPEN_READONLY;
    case Connection::Mode::kReadWrite:
      return SQLITE_OPEN_READWRITE;
    case Connection::Mode::kCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  return SQLITE_OPEN_READONLY;
}
}  // namespace

Connection::Connection(const std::string& path, Mode mode) {
  configure_once();
  // A connection is used by one thread at a time, so SQLite's own mutex
  // around each call is not needed.
  int rc = sqlite3_open_v2(path.c_str(), &db_, open_flags(mode) | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // A statement with "column LIKE ?" is otherwise prepared anew after every
  // bind, in case the pattern lets an index serve it. The searches bind
  // "%word%", which no index can serve, so that work would be wasted on
  // every call.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  if (mode == Mode::kReadOnly) return;
  execute("PRAGMA foreign_keys = ON");
  // With a write-ahead log, syncing at checkpoints only cannot corrupt the
  // database; with a rollback journal it can, so there the full syncs stay.
  bool write_ahead_log = false;
  {
    Statement journal = prepare("PRAGMA journal_mode");
    write_ahead_log = journal.step() && journal.Text(0) == "wal";
  }
  if (write_ahead_log) execute("PRAGMA synchronous = NORMAL");
}

Connection::~Connection() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached->stmt);
  sqlite3_close(db_);
}

void Connection::fail(int code) const {
  throw DatabaseError(code, sqlite3_errmsg(db_));
}

Statement Connection::prepare(std::string_view sql) {
  std::string key(sql);
  auto found = cache_.find(key);
  if (found == cache_.end()) {
    auto cached = std::make_unique<CachedStatement>();
    int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()),
                                SQLITE_PREPARE_PERSISTENT, &cached->stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    found = cache_.emplace(std::move(key), std::move(cached)).first;
  }
  CachedStatement& cached = *found->second;
  if (!cached.in_use) {
    cached.in_use = true;
    return Statement(*this, cached.stmt, &cached.in_use);
  }
  // The same SQL is already running further up the stack: use a private copy.
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, found->first.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  return Statement(*this, stmt, nullptr);
}

void Connection::execute(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DatabaseError(rc, message);
  }
}

int64_t Connection::last_insert_id() const {
  return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
  return sqlite3_changes(db_);
}

namespace {
// Ends the transaction that `work` left open when it failed. A failed
// rollback must not hide the failure that caused it.
void roll_back_after_failure(Connection& connection) {
  if (sqlite3_get_autocommit(connection.handle()) == 0) {
    sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}
}  // namespace

void with_write_transaction(Connection& connection, const std::function<void()>& work) {
  for (int attempt = 1;; ++attempt) {
    try {
      connection.execute("BEGIN IMMEDIATE");
    } catch (const DatabaseError& error) {
      if (error.busy() && attempt < kWriteAttempts) continue;
      throw;
    }
    try {
      work();
      connection.execute("COMMIT");
      return;
    } catch (const DatabaseError& error) {
      roll_back_after_failure(connection);
      if (error.busy() && attempt < kWriteAttempts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
        continue;
      }
      throw;
    } catch (...) {
      roll_back_after_failure(connection);
      throw;
    }
  }
}

void with_read_transaction(Connection& connection, const std::function<void()>& work) {
  connection.prepare("BEGIN").run();
  try {
    work();
  } catch (...) {
    roll_back_after_failure(connection);
    throw;
  }
  connection.prepare("COMMIT").run();
}

}  // namespace component_support
