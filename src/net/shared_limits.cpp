/*
 * Implements the limits shared by all network threads. Body bytes are taken without a lock, by
 * compare-and-swap against a per-client and a total limit. Client connection and forwarded-request
 * counts live in a locked map whose entries go when both reach zero. Connection slots park
 * listeners' resume callbacks at the limit. InFlight wakes a shutdown waiter at its last request,
 * and ThrottledLine lets one caller per second collect the events counted.
 */
#include "net/shared_limits.h"

namespace velt::net::detail {

namespace {

// Adds `bytes` to `held` when the sum stays within `limit`.
bool take_within(std::atomic<size_t>& held, size_t limit, size_t bytes) {
  size_t now = held.load();
  do {
    // Testing bytes first keeps limit - bytes from wrapping, and the comparison avoids overflowing
    // now + bytes. For example, limit 100, held 70, bytes 40: 70 > 60, refused. A failed exchange
    // reloads now and checks again.
    if (bytes > limit || now > limit - bytes) return false;
  } while (!held.compare_exchange_weak(now, now + bytes));
  return true;
}

}  // namespace

bool BodyBudget::take(ClientShare& client, size_t bytes) {
  if (!take_within(client.body_bytes, per_client_limit_, bytes)) return false;
  // If the total refuses, the client's part is returned, so false leaves both counts as they were.
  if (take_within(held_, limit_, bytes)) return true;
  client.body_bytes.fetch_sub(bytes);
  return false;
}

void BodyBudget::give_back(ClientShare& client, size_t bytes) {
  client.body_bytes.fetch_sub(bytes);
  held_.fetch_sub(bytes);
}

ClientShare* ClientCounts::enter(const std::string& address) {
  std::lock_guard lock(mu_);
  auto [it, added] = open_.try_emplace(address);
  if (it->second.connections >= limit_) {
    // A refused address that had no entry leaves none behind.
    if (added) open_.erase(it);
    return nullptr;
  }
  ++it->second.connections;
  return &it->second;
}

void ClientCounts::leave(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = open_.find(address);
  // Leaving an unknown address changes nothing.
  if (it == open_.end()) return;
  if (--it->second.connections == 0 && it->second.forwarded_requests == 0) open_.erase(it);
}

ClientShare& ClientCounts::hold(const std::string& address) {
  std::lock_guard lock(mu_);
  ClientShare& share = open_[address];
  ++share.forwarded_requests;
  return share;
}

void ClientCounts::release(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = open_.find(address);
  if (it == open_.end()) return;
  if (--it->second.forwarded_requests == 0 && it->second.connections == 0) open_.erase(it);
}

bool ConnectionSlots::enter_or_wait(std::function<void()> resume) {
  std::lock_guard lock(mu_);
  // The accepted connection is counted even when false is returned. With limit 3, the third entry
  // sees open_ 3 and makes its listener wait.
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
    // Callbacks run after the lock is released, so a resume can call back into these slots without
    // relocking the non-recursive mutex.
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
  // fetch_sub gives the previous count, so 1 means this was the last request.
  if (count_.fetch_sub(1) == 1 && stopping()) {
    // The waiter checks under the lock: taking it here means it is either
    // waiting already or will see the count.
    std::lock_guard lock(mu_);
    idle_.notify_all();
  }
}

bool InFlight::wait_idle(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // The predicate is checked under the lock before waiting, so a count already at zero returns at
  // once.
  return idle_.wait_for(lock, wait, [this] { return count_.load() == 0; });
}

std::uint64_t ThrottledLine::count_and_due(std::chrono::steady_clock::time_point now) {
  unsaid_.fetch_add(1);
  const std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t last = last_second_.load();
  // Only the caller that moves last_second_ to a new second collects. The first event ever reports
  // 1, since the start value -1 never matches.
  if (last == second || !last_second_.compare_exchange_strong(last, second)) return 0;
  return unsaid_.exchange(0);
}

}  // namespace velt::net::detail
