#include "app/lealtad/nota_step.h"

#include <mutex>
#include <utility>

namespace velt::lealtad {

namespace {
std::mutex step_mu;
NotaStep& Step() {
  static NotaStep step;
  return step;
}
}  // namespace

void SetNotaStep(NotaStep step) {
  std::lock_guard lock(step_mu);
  Step() = std::move(step);
}

Result<void> RunNotaStep(apireq::Req& req, const std::string& nota_xml, const Value& rows) {
  NotaStep step;
  {
    std::lock_guard lock(step_mu);
    step = Step();
  }
  if (!step) return {};
  return step(req, nota_xml, rows);
}

}  // namespace velt::lealtad
