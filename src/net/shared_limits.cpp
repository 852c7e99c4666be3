#include "net/shared_limits.h"

namespace velt::net::detail {

bool BodyBudget::take(size_t bytes) {
  size_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

bool ClientCounts::enter(const std::string& address) {
  std::lock_guard lock(mu_);
  size_t& open = open_[address];
  if (open >= limit_) {
    if (open == 0) open_.erase(address);
    return false;
  }
  ++open;
  return true;
}

void ClientCounts::leave(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = open_.find(address);
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

bool ConnectionSlots::enter_or_wait(std::function<void()> resume) {
  std::lock_guard lock(mu_);
  ++open_;
  if (limit_ == 0 || open_ < limit_) return true;
  if (!closed_) waiting_.push_back(std::move(resume));
  return false;
}

void ConnectionSlots::give_back() {
  std::vector<std::function<void()>> resumed;
  {
    std::lock_guard lock(mu_);
    if (open_ > 0) --open_;
    if (closed_ || waiting_.empty()) return;
    resumed.swap(waiting_);  // every waiting listener accepts again
  }
  for (auto& resume : resumed) resume();
}

size_t ConnectionSlots::waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void ConnectionSlots::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  waiting_.clear();
}

void InFlight::end() {
  if (count_.fetch_sub(1) == 1 && stopping()) {
    // The waiter checks under the lock: taking it here means it is either
    // waiting already or will see the count.
    std::lock_guard lock(mu_);
    idle_.notify_all();
  }
}

bool InFlight::wait_idle(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, wait, [this] { return count_.load() == 0; });
}

std::uint64_t ThrottledLine::count_and_due(std::chrono::steady_clock::time_point now) {
  unsaid_.fetch_add(1);
  const std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t last = last_second_.load();
  if (last == second || !last_second_.compare_exchange_strong(last, second)) return 0;
  return unsaid_.exchange(0);
}

}  // namespace velt::net::detail
