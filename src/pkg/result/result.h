// Errors are values: an operation gives a result or an error carrying the
// message meant for the client. Exceptions are kept for faults.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velt {

struct Error {
  std::string message;
  // Set only for errors recognised by identity (ErrNotFound), never by text.
  const void* identity = nullptr;

  bool is(const Error& other) const { return identity != nullptr && identity == other.identity; }
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

inline Error make_error(std::string message) {
  return Error{std::move(message), nullptr};
}

}  // namespace velt
