#include "net/lane.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>

#include "net/stand_in_watch.h"

namespace velt::net::detail {

namespace {

#ifdef VELT_LANE_PROMOTES_AT_CALL
// The benchmark variant: a follower takes the loop whenever a call begins.
constexpr bool kPromotesAtCall = true;
#else
constexpr bool kPromotesAtCall = false;
#endif

// The share of long calls, in 1/1024ths, from which a lane's calls count as
// long (a quarter).
constexpr int kWhole = 1024;
constexpr int kLongCallsShare = kWhole / 4;

// The lane the current thread serves, and as which thread; set while it runs
// the lane's loop, whether or not it holds the loop at the moment.
struct Serving {
  const Lane* lane = nullptr;
  ServingThread as = kNoThread;
};
thread_local Serving t_serving;

class ServingHere {
 public:
  ServingHere(const Lane* lane, ServingThread as) : saved_(t_serving) { t_serving = {lane, as}; }
  ~ServingHere() { t_serving = saved_; }
  ServingHere(const ServingHere&) = delete;
  ServingHere& operator=(const ServingHere&) = delete;

 private:
  Serving saved_;
};

}  // namespace

Lane::Lane(WorkerPool& pool, std::chrono::milliseconds sweep_interval, Clock clock)
    : pool_(pool), clock_(std::move(clock)), sweeper_(context_, sweep_interval, *this) {}

void Lane::run_as_owner() {
  ServingHere here(this, kOwnerThread);
  while (!context_.stopped()) {
    context_.run_one();
    if (hold_.holder() == kOwnerThread) continue;
    // The call of the handler just run was handed over, and a stand-in serves
    // the loop between handlers: it gives the loop back after its handler.
    std::unique_lock lock(mu_);
    owner_back_.wait(lock, [this] { return hold_.holder() == kOwnerThread || hold_.stopping(); });
  }
}

void Lane::stop() {
  context_.stop();
  std::lock_guard lock(mu_);
  hold_.stop();
}

Lane::CallStart Lane::try_begin(BlockingCall& call) {
  assert_held();
  if (!kPromotesAtCall && call_this_turn_) {
    const bool short_calls = long_calls_share_.load(std::memory_order_relaxed) < kLongCallsShare;
    return short_calls ? CallStart::kAfterTurn : CallStart::kInPool;
  }
  call.since = clock_();
  {
    std::lock_guard lock(mu_);
    call.by = hold_.holder();
    if (!hold_.begin_call(call.by, call.since)) return CallStart::kInPool;
    if constexpr (kPromotesAtCall) {
      hold_.hand_over_if_stalled(call.since, std::chrono::nanoseconds(0));
      return CallStart::kHere;
    }
  }
  if (watch_) watch_->call_begun();
  return CallStart::kHere;
}

void Lane::after_turn(std::function<void()> retry) {
  assert_held();
  waiting_calls_.push_back(std::move(retry));
}

bool Lane::end(BlockingCall& call) {
  // The newest call counts for one eighth of the share: a few long calls in
  // a row move the lane to the pool, and it comes back once its calls are
  // short again.
  const int long_call = clock_() - call.since >= kShortCall ? kWhole : 0;
  const int share = long_calls_share_.load(std::memory_order_relaxed);
  long_calls_share_.store(share + (long_call - share) / 8, std::memory_order_relaxed);
  {
    std::lock_guard lock(mu_);
    if (!hold_.end_call(call.by)) return false;
  }
  if constexpr (kPromotesAtCall) return true;  // calls never hold up the loop
  // The caller holds the loop again: the requests that became ready during
  // the call are served before it makes another.
  call_this_turn_ = true;
  boost::asio::post(context_, [this] { next_waiting_call(true); });
  return true;
}

void Lane::next_waiting_call(bool marker) {
  assert_held();
  if (marker) call_this_turn_ = false;
  // A call made since the marker posted a marker of its own, which goes on.
  if (call_this_turn_ || waiting_calls_.empty()) return;
  auto retry = std::move(waiting_calls_.front());
  waiting_calls_.pop_front();
  // Queued before the retry runs: whatever the retry does (a call, a hand
  // to the pool, a call handed over to a stand-in), the rest still wait on
  // a handler of the loop.
  if (!waiting_calls_.empty()) {
    boost::asio::post(context_, [this] { next_waiting_call(false); });
  }
  retry();
}

bool Lane::hand_over_if_stalled(std::chrono::steady_clock::time_point now,
                                std::chrono::milliseconds limit) {
  // Most looks find the call short: no lock for them.
  if (!hold_.may_be_stalled(now, limit)) return hold_.holder_in_call();
  std::lock_guard lock(mu_);
  return hold_.hand_over_if_stalled(now, limit);
}

void Lane::call_stand_in(ServingThread number) {
  // Under the lock: once the lane is stopped, nothing reaches the pool.
  pool_.run_claimed([this, number] { serve_as_stand_in(number); });
}

void Lane::wake_holder() {
  boost::asio::post(context_, [] {});
}

void Lane::serve_as_stand_in(ServingThread me) {
  ServingHere here(this, me);
  std::unique_lock lock(mu_);
  if (!hold_.stand_in_arrives(me)) return;
  do {
    lock.unlock();
    context_.run_one();
    lock.lock();
  } while (hold_.stand_in_stays(me) && !context_.stopped());
}

void Lane::check_held(const char* file, int line, const char* function) const {
  if (t_serving.lane == this && hold_.holder() == t_serving.as) return;
  std::fprintf(stderr,
               "%s:%d: %s: a handler of a network thread's loop runs on a thread that does not "
               "hold the loop\n",
               file, line, function);
  std::abort();
}

}  // namespace velt::net::detail
