// Errors are values. The one rule, followed everywhere:
//
// - An operation returns a Result: its value, or an Error carrying the
//   message meant for the client (a validation sentence, the component's
//   exception text, a refusal of an outside service). The request frame
//   answers an Error with 400 (404 for ErrNotFound) and its message.
// - An answer in no shape the code knows (a component that answers a number
//   where rows were due, a row without the member a route reads) is a fault,
//   not an error: it throws, and the router's exception catcher answers 500.
// - A Result must be looked at: dropping one is a compile warning.
#pragma once

#include <optional>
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
class [[nodiscard]] Result {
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

// Success without a value, or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

inline Error make_error(std::string message) {
  return Error{std::move(message), nullptr};
}

}  // namespace velt
