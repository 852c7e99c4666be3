// Guessing passwords is slowed down: logins refused by the component are
// counted per user (a user number in a company folder) and per client
// address. Past the allowed refusals within the window, login answers 429
// for the length of the window without asking the component, and each
// lock-out leaves one line in the log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/context.h"
#include "pkg/clock/clock.h"
#include "pkg/result/result.h"

namespace velt::middleware {

struct LoginLimits {
  long max_failures = 10;
  std::chrono::seconds window{300};
};

class LoginLimiter {
 public:
  LoginLimiter(clock::Now now, std::function<LoginLimits()> limits);

  // Before the component is asked: an error answered 429 (identity
  // ErrorKind::kTooManyRequests) while the user or the address is locked out.
  Result<void> admit(std::string_view folder, std::string_view user, std::string_view client);
  // The component refused the credentials. A refusal that reaches the limit
  // starts a lock-out and writes its log line with the request's URI.
  void refused(const net::Context& ctx, std::string_view folder, std::string_view user);
  // The credentials were accepted: the user's own count starts again (the
  // address's does not, or one known account would reset it for others).
  void accepted(std::string_view folder, std::string_view user);

  // Forgets everything and takes another clock (tests).
  void reset(clock::Now now);
  size_t tracked() const;

  // Past this many counted keys, those whose window and lock-out are over
  // are dropped.
  static constexpr size_t kMaxTracked = 100000;

 private:
  struct Entry {
    long failures = 0;
    std::chrono::system_clock::time_point window_start;
    std::chrono::system_clock::time_point locked_until;
  };
  // True when this refusal started a lock-out of the key.
  bool count(const std::string& key, std::chrono::system_clock::time_point now,
             const LoginLimits& limits);
  void prune(std::chrono::system_clock::time_point now, const LoginLimits& limits);

  mutable std::mutex mu_;
  clock::Now now_;
  std::function<LoginLimits()> limits_;
  std::unordered_map<std::string, Entry> entries_;
};

// The process-wide limiter, on the system clock and the settings'
// LoginMaxFailures and LoginWindowSeconds.
LoginLimiter& login_limit();

}  // namespace velt::middleware
