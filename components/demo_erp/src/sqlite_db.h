// Thin RAII layer over SQLite: one connection, prepared statements with bound
// parameters only, and write transactions that take the write lock up front.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace demo_erp {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  bool busy() const { return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED; }

 private:
  int code_;
};

class Connection;

// A prepared statement borrowed from its connection's cache. Parameters are
// bound by position (1-based), never spliced into the SQL text.
class Statement {
 public:
  Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  Statement& BindNull(int index);
  Statement& BindBlob(int index, std::string_view bytes);

  template <typename... Args>
  Statement& BindAll(const Args&... args) {
    int index = 0;
    (BindOne(++index, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool Step();
  // Runs a statement that yields no rows.
  void Run();

  std::string Text(int column) const;
  int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  template <typename T>
  void BindOne(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      BindNull(index);
    } else if constexpr (std::is_integral_v<T>) {
      Bind(index, static_cast<int64_t>(value));
    } else {
      Bind(index, std::string_view(value));
    }
  }

  Connection* connection_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache slot's flag; null for a statement outside the cache
};

class Connection {
 public:
  // Opens an existing database (create=false) or creates it. A company is
  // never created as a side effect of reading one.
  Connection(const std::string& path, bool create);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Statement Prepare(std::string_view sql);
  void Execute(std::string_view sql);  // statements without parameters
  int64_t LastInsertId() const;
  int Changes() const;

  [[noreturn]] void Fail(int code) const;
  sqlite3* handle() const { return db_; }

 private:
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>> cache_;
};

// Runs `work` inside BEGIN IMMEDIATE ... COMMIT. Taking the write lock before
// reading means two writers never both read a stock level and then both
// write it; a writer that still finds the database busy after the busy
// timeout retries the whole unit of work.
void WithWriteTransaction(Connection& connection, const std::function<void()>& work);

}  // namespace demo_erp
