#include "app/lealtad/nota_step.h"

#include <mutex>
#include <utility>

namespace velt::lealtad {

namespace {
std::mutex step_mu;
NotaStep& installed_step() {
  static NotaStep step;
  return step;
}
}  // namespace

void set_nota_step(NotaStep step) {
  std::lock_guard lock(step_mu);
  installed_step() = std::move(step);
}

Result<void> run_nota_step(apireq::Req& req, const std::string& nota_xml, const Value& rows) {
  NotaStep step;
  {
    std::lock_guard lock(step_mu);
    step = installed_step();
  }
  if (!step) return {};
  return step(req, nota_xml, rows);
}

}  // namespace velt::lealtad
