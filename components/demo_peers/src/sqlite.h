// A small layer over SQLite for the demo peers: one connection opened
// read-only or read-write, statements with bound parameters only, and write
// transactions.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace demo_peers {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raw bytes, bound and stored as a BLOB.
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, double value);
  Statement& Bind(int index, Blob value);

  // Binds the arguments to parameters 1, 2, ... in order.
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
  double Real(int column) const;
  std::string Bytes(int column) const;

 private:
  template <typename T>
  void BindOne(int index, const T& value) {
    if constexpr (std::is_same_v<T, Blob>) {
      Bind(index, value);
    } else if constexpr (std::is_floating_point_v<T>) {
      Bind(index, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
      Bind(index, static_cast<int64_t>(value));
    } else {
      Bind(index, std::string_view(value));
    }
  }
  void Check(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  enum class Mode { kReadOnly, kCreate };

  Database(const std::string& path, Mode mode);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Statement Prepare(std::string_view sql) { return Statement(db_, sql); }
  // Statements without parameters, possibly several.
  void Execute(const std::string& sql);
  int64_t LastInsertId() const;
  // Runs `work` between BEGIN IMMEDIATE and COMMIT; rolls back on an exception.
  void WithTransaction(const std::function<void()>& work);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace demo_peers
