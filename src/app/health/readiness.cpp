#include "app/health/readiness.h"

#include "app/veltx/veltx.h"
#include "pkg/logger/logger.h"

namespace velt::health {

KeptCheck::KeptCheck(std::chrono::milliseconds interval, std::function<Result<void>()> check,
                     Steady now)
    : interval_(interval), check_(std::move(check)), now_(std::move(now)) {}

Result<void> KeptCheck::get() {
  std::lock_guard lock(mu_);
  const auto now = now_();
  if (!checked_at_ || now - *checked_at_ >= interval_) {
    kept_ = check_();
    checked_at_ = now_();
  }
  return kept_;
}

Result<void> component_can_be_created() {
  Result<veltx::Instance> instance = veltx::NewVeltX();
  if (!instance) return instance.error();
  return {};  // released here
}

Result<void> log_file_writable() {
  if (!log::app().writable()) return make_error(ErrorKind::kSystem, "cannot be written");
  return {};
}

std::vector<std::string> readiness_failures(const ReadinessChecks& checks) {
  std::vector<std::string> failures;
  if (!checks.api_open()) failures.push_back("API listener: not open");
  if (Result<void> component = checks.component(); !component) {
    failures.push_back("component: cannot be created: " + component.error().message);
  }
  if (Result<void> log_file = checks.log_file(); !log_file) {
    failures.push_back("log file: " + log_file.error().message);
  }
  return failures;
}

}  // namespace velt::health
