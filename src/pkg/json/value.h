// A dynamic value: what a component answers, what XML rows hold and what the
// envelope carries when the result is not a declared record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velt {

struct Value;

// A point in time with the UTC offset it was given in; written as RFC 3339.
struct DateTime {
  int64_t unix_seconds = 0;
  int32_t nanoseconds = 0;
  int32_t utc_offset_minutes = 0;
  bool operator==(const DateTime&) const = default;
};

using Array = std::vector<Value>;

// JSON text already written by the writer's rules (rows decoded straight from
// the component's answer): the envelope takes it as it is. Only what the
// writer's own functions made belongs here.
struct WrittenJson {
  std::string text;
  bool operator==(const WrittenJson&) const = default;
};

// Members in the order they are written. Records append in declared order;
// maps keep their keys sorted by byte value through `set`.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  // Map semantics: keeps keys in ascending byte order, a repeated key replaces.
  void set(std::string key, Value value);
  // Record semantics: appends in the order given.
  void append(std::string key, Value value);

  const Value* find(std::string_view key) const;
  // Exact match first, then ASCII case-insensitive.
  const Value* find_fold(std::string_view key) const;

  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  // Defined below Value: clang instantiates the vector's members here, where
  // Value is not complete yet.
  bool empty() const;
  size_t size() const;
  void reserve(size_t n);
  bool operator==(const Object&) const;

 private:
  std::vector<Member> members_;
};

struct Value {
  using Storage = std::variant<std::monostate,  // null / no value
                               bool, int64_t, uint64_t, float, double, std::string, DateTime, Array,
                               Object, WrittenJson>;
  Storage v;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(int32_t i) : v(int64_t{i}) {}
  Value(int64_t i) : v(i) {}
  Value(uint32_t u) : v(uint64_t{u}) {}
  Value(uint64_t u) : v(u) {}
  Value(float f) : v(f) {}
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(DateTime d) : v(d) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Object o) : v(std::move(o)) {}
  Value(WrittenJson j) : v(std::move(j)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
  bool is_string() const { return std::holds_alternative<std::string>(v); }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Object* as_object() const { return std::get_if<Object>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  bool operator==(const Value&) const = default;
};

inline bool Object::operator==(const Object& o) const {
  return members_ == o.members_;
}
inline bool Object::empty() const {
  return members_.empty();
}
inline size_t Object::size() const {
  return members_.size();
}
inline void Object::reserve(size_t n) {
  members_.reserve(n);
}

// Rows: one map per row; no rows at all is a null Value, not an empty array.
using Row = Object;

}  // namespace velt
