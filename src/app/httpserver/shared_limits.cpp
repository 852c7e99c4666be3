#include "app/httpserver/shared_limits.h"

namespace velt::http::detail {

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

}  // namespace velt::http::detail
