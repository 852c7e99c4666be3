#include "net/stand_in_watch.h"

#include <cstdint>

namespace velt::net::detail {

namespace {
constexpr auto kQuietLooksBeforeSleep = kWatchSleepsAfter / kWatchLooksEvery;
}  // namespace

StandInWatch::StandInWatch(std::vector<Lane*> lanes)
    : lanes_(std::move(lanes)), thread_([this] { watch(); }) {}

StandInWatch::~StandInWatch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StandInWatch::call_begun() {
  // The lane stored the call's start before this, and the watch stores that
  // it sleeps before it looks at the lanes, all sequentially consistent:
  // either the watch sees the call, or this sees the watch asleep.
  if (!asleep_.load()) return;
  {
    std::lock_guard lock(mu_);
    asleep_.store(false, std::memory_order_relaxed);
  }
  wake_.notify_one();
}

bool StandInWatch::hand_over_stalled_lanes() {
  const auto now = std::chrono::steady_clock::now();
  bool running = false;
  for (Lane* lane : lanes_) running = lane->hand_over_if_stalled(now) || running;
  return running;
}

void StandInWatch::watch() {
  std::unique_lock lock(mu_);
  std::int64_t quiet_looks = 0;
  while (!stopping_) {
    if (quiet_looks >= kQuietLooksBeforeSleep) {
      asleep_.store(true);
      lock.unlock();
      const bool running = hand_over_stalled_lanes();
      lock.lock();
      if (running) {
        asleep_.store(false, std::memory_order_relaxed);
      } else {
        wake_.wait(lock, [this] { return stopping_ || !asleep_.load(std::memory_order_relaxed); });
      }
      quiet_looks = 0;
      continue;
    }
    wake_.wait_for(lock, kWatchLooksEvery);
    if (stopping_) break;
    lock.unlock();
    quiet_looks = hand_over_stalled_lanes() ? 0 : quiet_looks + 1;
    lock.lock();
  }
}

}  // namespace velt::net::detail
