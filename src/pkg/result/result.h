// Errors are values. The one rule, followed everywhere:
//
// - An operation that can fail for a reason its caller must handle returns a
//   Result: its value, or an Error. The Error's kind says what failed, so
//   that whoever answers chooses the status from the kind, never from the
//   text; its message is meant for the reader of the answer or the log (a
//   validation sentence, the component's exception text, a refusal of an
//   outside service).
// - An answer in no shape the code knows (a component that answers a number
//   where rows were due, a row without the member a route reads) is a fault,
//   not an error: it throws, and the router's exception catcher answers 500.
// - A Result must be looked at: dropping one is a compile warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velt {

enum class ErrorKind : std::uint8_t {
  // The request cannot be done as asked: the client's input, a refusal of
  // the ERP or of an outside service, an answer that says no.
  kInvalid,
  // What the request names does not exist.
  kNotFound,
  // The caller must wait before trying again.
  kTooManyRequests,
  // An outside service could not be reached, or gave no answer in time.
  kUnavailable,
  // An outside service answered, but not in a form this server reads (cut
  // short, malformed, lacking what the operation reads, a fault).
  kBadAnswer,
  // An outside service's answer was longer than the limit set for it.
  kTooLarge,
  // Something of this machine: a file, a socket, a setting that cannot be
  // used.
  kSystem,
};

struct Error {
  ErrorKind kind = ErrorKind::kInvalid;
  std::string message;

  // Errors are recognised by kind, never by text.
  bool is(ErrorKind k) const { return kind == k; }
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
  return Error{ErrorKind::kInvalid, std::move(message)};
}
inline Error make_error(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message)};
}

}  // namespace velt
