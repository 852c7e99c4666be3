#include "net/lane.h"

#include "net/stand_in_watch.h"

namespace velt::net::detail {

namespace {
// How often an idle stand-in looks whether the owner is back.
constexpr std::chrono::milliseconds kStandInLook{20};
}  // namespace

Lane::Lane(WorkerPool& pool, std::chrono::milliseconds sweep_interval)
    : pool_(pool), sweeper_(context_, sweep_interval) {}

void Lane::run_as_owner() {
  while (!context_.stopped()) {
    context_.run_one();
    if (holder_.load(std::memory_order_acquire) == kOwner) continue;
    std::unique_lock lock(mu_);
    // A call of the handler just ended outlived its hold: a stand-in serves
    // the loop until it sees the owner is back.
    owner_waiting_ = true;
    owner_back_.wait(lock, [this] { return holder_ == kOwner || stopping_; });
    owner_waiting_ = false;
  }
}

void Lane::stop() {
  context_.stop();
  std::lock_guard lock(mu_);
  stopping_ = true;
  owner_back_.notify_all();
}

bool Lane::try_begin(BlockingCall& call) {
  if (!pool_.try_claim()) return false;
  call.since = std::chrono::steady_clock::now();
  call.handed_over = false;
  {
    std::lock_guard lock(mu_);
    call_ = &call;
  }
  if (watch_) watch_->call_begun();
  return true;
}

bool Lane::end(BlockingCall& call) {
  {
    std::lock_guard lock(mu_);
    // Handed over: the pool's place went to the stand-in with the lane.
    if (call.handed_over) return false;
    call_ = nullptr;
  }
  pool_.release_claim();
  return true;
}

bool Lane::hand_over_if_stalled(std::chrono::steady_clock::time_point now,
                                std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  if (!call_) return false;
  if (now - call_->since < limit || stopping_) return true;
  call_->handed_over = true;
  call_ = nullptr;
  holder_.store(kStandInComing, std::memory_order_release);
  // Under the lock: once the lane is stopped, nothing reaches the pool.
  pool_.run_claimed([this] { serve_as_stand_in(); });
  return true;
}

void Lane::serve_as_stand_in() {
  unsigned me;
  {
    std::lock_guard lock(mu_);
    me = ++stand_ins_;
    if (me == kOwner || me == kStandInComing) me = stand_ins_ = 1;
    holder_.store(me, std::memory_order_release);
  }
  while (!context_.stopped()) {
    {
      std::lock_guard lock(mu_);
      // Another stand-in took over while this one's own call lasted.
      if (holder_ != me) return;
      if (owner_waiting_) {
        holder_.store(kOwner, std::memory_order_release);
        owner_back_.notify_all();
        return;
      }
    }
    context_.run_one_for(kStandInLook);
  }
}

}  // namespace velt::net::detail
