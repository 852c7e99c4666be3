#include "pkg/clock/ticker.h"

namespace velt::clock {

Ticker::Ticker(std::chrono::milliseconds interval, std::function<void()> task)
    : interval_(interval), task_(std::move(task)) {
  thread_ = std::thread([this] { loop(); });
}

Ticker::~Ticker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Ticker::tick_now() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = ++asked_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return answered_ >= ticket || stopping_; });
}

void Ticker::loop() {
  std::unique_lock lock(mu_);
  auto next = std::chrono::steady_clock::now() + interval_;
  while (!stopping_) {
    cv_.wait_until(lock, next, [&] { return stopping_ || asked_ > answered_; });
    if (stopping_) break;
    const bool on_request = asked_ > answered_;
    if (!on_request && std::chrono::steady_clock::now() < next) continue;
    // Every request made before this turn starts is answered by it.
    const uint64_t covers = asked_;
    lock.unlock();
    task_();
    lock.lock();
    answered_ = covers;
    cv_.notify_all();
    if (!on_request) next = std::chrono::steady_clock::now() + interval_;
  }
}

}  // namespace velt::clock
