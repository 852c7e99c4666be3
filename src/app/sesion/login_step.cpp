#include "app/sesion/login_step.h"

#include <mutex>

namespace velt::sesion {

namespace {
std::mutex step_mu;
LoginStep& Step() {
  static LoginStep step;
  return step;
}
}  // namespace

void SetLoginStep(LoginStep step) {
  std::lock_guard lock(step_mu);
  Step() = std::move(step);
}

void RunLoginStep(const veltx::Instance& instance, Sesion& building, bool primer_login) {
  LoginStep step;
  {
    std::lock_guard lock(step_mu);
    step = Step();
  }
  if (step) step(instance, building, primer_login);
}

}  // namespace velt::sesion
