// Whether the server can do its work, for the admin listener's readiness
// check: the API listener is open, the ERP's component can be created and
// the log file can be written. Creating an instance costs the component
// real work, so its outcome is kept for a few seconds whatever the rate of
// probes.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/result/result.h"

namespace velt::health {

// A check whose outcome is kept for `interval`: asked again sooner it gives
// the kept outcome without running. One run at a time; others wait for it.
class KeptCheck {
 public:
  using Steady = std::function<std::chrono::steady_clock::time_point()>;
  KeptCheck(
      std::chrono::milliseconds interval, std::function<Result<void>()> check,
      Steady now = [] { return std::chrono::steady_clock::now(); });

  Result<void> get();

 private:
  const std::chrono::milliseconds interval_;
  const std::function<Result<void>()> check_;
  const Steady now_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> checked_at_;
  Result<void> kept_;
};

// How often the component's creation is tried at most.
inline constexpr std::chrono::seconds kComponentCheckInterval{5};

// One instance of the component created and released at once.
Result<void> component_can_be_created();

// The log file is open and its last line was written whole.
Result<void> log_file_writable();

// Each failed condition's reason; empty when ready.
struct ReadinessChecks {
  std::function<bool()> api_open;
  std::function<Result<void>()> component;
  std::function<Result<void>()> log_file;
};
std::vector<std::string> readiness_failures(const ReadinessChecks& checks);

}  // namespace velt::health
