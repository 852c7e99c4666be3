// A thin RAII layer over SQLite for the components: one connection,
// prepared statements with bound parameters only, and write transactions
// that take the write lock up front.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace component_support {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  bool busy() const { return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED; }

 private:
  int code_;
};

// Raw bytes, bound and stored as a BLOB.
struct Blob {
  std::string_view bytes;
};

class Connection;

// A prepared statement borrowed from its connection's cache. Parameters are
// bound by position (1-based), never spliced into the SQL text.
class Statement {
 public:
  Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, Blob value);
  Statement& bind_null(int index);

  // Binds the arguments to parameters 1, 2, ... in order; std::nullopt binds
  // NULL.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind_one(++index, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that yields no rows.
  void run();

  std::string Text(int column) const;
  int64_t Int(int column) const;
  double real(int column) const;
  std::string bytes(int column) const;
  bool is_null(int column) const;

 private:
  template <typename T>
  void bind_one(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      bind_null(index);
    } else if constexpr (std::is_same_v<T, Blob>) {
      bind(index, value);
    } else if constexpr (std::is_floating_point_v<T>) {
      bind(index, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
      bind(index, static_cast<int64_t>(value));
    } else {
      bind(index, std::string_view(value));
    }
  }

  Connection* connection_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache slot's flag; null for a statement outside the cache
};

class Connection {
 public:
  enum class Mode {
    kReadOnly,   // reads a database that must exist
    kReadWrite,  // a database that must exist: none is made by reading one
    kCreate,     // made when missing
  };

  Connection(const std::string& path, Mode mode);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Statement prepare(std::string_view sql);
  // Statements without parameters, possibly several.
  void execute(std::string_view sql);
  int64_t last_insert_id() const;
  int changes() const;

  [[noreturn]] void fail(int code) const;
  sqlite3* handle() const { return db_; }

 private:
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>> cache_;
};

// Runs `work` inside BEGIN IMMEDIATE ... COMMIT, and rolls back when it
// throws. Taking the write lock before reading means two writers never both
// read a stock level and then both write it; a writer that still finds the
// database busy after the busy timeout retries the whole unit of work, so
// `work` must leave nothing behind outside the database.
void with_write_transaction(Connection& connection, const std::function<void()>& work);

// Runs `work` inside one read transaction (BEGIN ... COMMIT), and ends it when
// `work` throws. Its statements all read the same state of the database, and
// what SQLite does when a read begins (a lock in the write-ahead log's index;
// the database file's size while the log holds no commit) is done once for
// all of them rather than once per statement. With a write-ahead log writers
// are not held up: what they commit meanwhile, the next transaction sees.
void with_read_transaction(Connection& connection, const std::function<void()>& work);

}  // namespace component_support
