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

bool Lane::try_begin(BlockingCall& call) {
  assert_held();
  if (!kPromotesAtCall && call_this_turn_) return false;
  const auto now = clock_();
  {
    std::lock_guard lock(mu_);
    call.by = hold_.holder();
    if (!hold_.begin_call(call.by, now)) return false;
    if constexpr (kPromotesAtCall) {
      hold_.hand_over_if_stalled(now, std::chrono::nanoseconds(0));
      return true;
    }
  }
  if (watch_) watch_->call_begun();
  return true;
}

bool Lane::end(BlockingCall& call) {
  {
    std::lock_guard lock(mu_);
    if (!hold_.end_call(call.by)) return false;
  }
  if constexpr (kPromotesAtCall) return true;  // calls never hold up the loop
  // The caller holds the loop again: the requests that became ready during
  // the call are served before it makes another.
  call_this_turn_ = true;
  boost::asio::post(context_, [this] {
    assert_held();
    call_this_turn_ = false;
  });
  return true;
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
