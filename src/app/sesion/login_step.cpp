/*
 * Keeps one login step behind a mutex; a run copies it under the lock and calls the copy outside,
 * so replacing the step never waits on a running one.
 */
#include "app/sesion/login_step.h"

#include <mutex>

namespace velt::sesion {

namespace {
std::mutex step_mu;
LoginStep& installed_step() {
  static LoginStep step;
  return step;
}
}  // namespace

void set_login_step(LoginStep step) {
  std::lock_guard lock(step_mu);
  installed_step() = std::move(step);
}

void run_login_step(const veltx::Instance& instance, Sesion& building, bool primer_login) {
  LoginStep step;
  {
    std::lock_guard lock(step_mu);
    step = installed_step();
  }
  if (step) step(instance, building, primer_login);
}

}  // namespace velt::sesion
