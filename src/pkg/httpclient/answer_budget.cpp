#include "pkg/httpclient/answer_budget.h"

#include <utility>

#include "platform/heap.h"

namespace velt::httpclient {

AnswerBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

AnswerBudget::Hold& AnswerBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    give_back();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool AnswerBudget::Hold::take(std::uint64_t bytes) {
  if (budget_ == nullptr) return true;
  const std::uint64_t limit = budget_->limit();
  std::uint64_t held = budget_->held_.load();
  do {
    if (limit != 0 && (bytes > limit || held > limit - bytes)) return false;
  } while (!budget_->held_.compare_exchange_weak(held, held + bytes));
  bytes_ += bytes;
  return true;
}

void AnswerBudget::Hold::give_back() {
  if (budget_ == nullptr || bytes_ == 0) return;
  budget_->held_.fetch_sub(bytes_);
  // What reading a large answer took would otherwise stay with the
  // allocator, and a burst of them would leave the process at its peak.
  const bool large = bytes_ >= kLargeAnswer;
  bytes_ = 0;
  if (large) platform::give_back_free_memory();
}

Result<AnswerBudget::Hold> AnswerBudget::open() {
  const std::uint64_t limit = limit_.load();
  if (limit != 0 && held_.load() >= limit) return budget_refusal(limit);
  return Hold(this);
}

Error budget_refusal(std::uint64_t limit) {
  return make_error(ErrorKind::kTooManyRequests,
                    "las respuestas de servicios externos en lectura ocupan ya los " +
                        std::to_string(limit) + " bytes permitidos");
}

AnswerBudget& outside_answers() {
  static AnswerBudget budget;
  return budget;
}

}  // namespace velt::httpclient
