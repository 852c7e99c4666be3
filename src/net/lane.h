// One network thread's event loop (an io_context), the connections it
// serves, and the threads that may run it: leader/followers with a watch
// that promotes a follower.
//
// THE RULE. At any time one thread at most holds a loop, and only the holder
// runs the loop's handlers: the connections, the deadline sweeper and the
// listener then need no locks. Every entry into them calls assert_held(),
// which in builds with VELT_THREAD_CHECKS (the sanitizer and debug builds)
// stops the process when the calling thread does not hold the loop; in
// release builds it is empty.
//
// WHO HOLDS IT. The loop's owner (its network thread) from the start. A
// handler that may block (a component call) runs on the holder itself while
// the pool has a free place: that spares handing the request to a worker and
// the answer back, two thread wake-ups and the largest cost of a short call.
// If the call lasts, a follower from the worker pool (a stand-in) takes the
// loop, so that the call holds only its own request:
//
//   owner     ==handlers==[call...............................]     ==handlers==
//                           |<-- kStandInAfter -->|              | ends: takes the
//   watch         look    look    look    look    hand over      | loop back, or
//                                                 |              | asks for it
//   stand-in (a pool thread)                      +==handlers====+ leaves
//
//   (== holds the loop and runs its handlers)
//
// WHEN THE LOOP PASSES.
//  1. The holder has been inside one call for kStandInAfter: the watch calls
//     a stand-in, and the loop is the stand-in's from then on (nobody's until
//     its thread starts). The call goes on where it was made; when it ends,
//     its thread posts the rest of the request to the loop.
//  2. A thread whose handed-over call ends takes the loop at once if nobody
//     serves it: its holder is inside a call (which is handed over in turn),
//     or the stand-in called for it has not started yet (it leaves when it
//     does). The owner and earlier stand-ins alike: a loop is never left
//     unserved while a thread that may serve it is idle.
//  3. The owner back from its call while a stand-in serves the loop between
//     handlers asks for it back and posts an empty handler to wake the
//     stand-in, which gives it back after the handler it runs: the owner
//     waits for one handler at most, never for a park time. A stand-in that
//     begins a call while the owner waits gives it the loop first.
//  4. A stand-in that no longer holds the loop leaves when its handler ends
//     and goes back to the pool.
//  A second stand-in follows the first the same way when the first's own
//  call lasts (1), and the first may take the loop back from it (2).
//
// ONE CALL PER TURN. Calls shorter than kStandInAfter are never handed over,
// so a holder that made every call itself would run them back to back while
// its other connections' requests (a greeting, a token check) wait behind
// them all. After a call made on the loop, the holder posts a marker to the
// loop; until the marker has run (every handler ready before it has run),
// no other call begins on the loop. A blocking request that comes meanwhile
// waits on the loop, in order, while the lane's calls are short (fewer than
// a quarter of its recent calls took kShortCall or more): the marker lets
// the first waiting one make its call, which posts the next marker, and so
// on. Handing such a call to the pool would cost more than the call: a
// wake-up of a pool thread, and of the loop again for the answer. When the
// lane's calls take longer, the request goes to the pool instead, where
// calls that wait on something outside the process run side by side. One
// connection alone never waits for this: its next request arrives after the
// marker.
//
// HOW A POOL PLACE FOLLOWS THE LOOP. At most `worker_threads` calls run at
// once, whichever threads make them. A call begun by the holder claims a
// free place of the pool (none free: the request goes to the pool's queue,
// behind those already waiting). Every thread but the owner that serves the
// loop, or is inside a call begun there, is a pool thread in a place.
//  - A call keeps its claim while its thread holds the loop.
//  - Handed over (1), the claim passes to the stand-in: the call goes on,
//    paid for by the place of the thread that serves the loop in its stead.
//  - A thread that takes the loop from a holder inside a call (2) is counted
//    already, so that call's claim is given back.
//  - A stand-in's place is free again when it leaves (3, 4).
// Once no thread is on its way or leaving, a lane holds as many places as it
// has calls running. The steps and their bookkeeping are in LaneHold.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "net/deadline_sweeper.h"
#include "net/lane_hold.h"
#include "net/worker_pool.h"

// Whether assert_held() checks: in the builds that CMake marks (sanitizers),
// and wherever assert() checks.
#if !defined(VELT_THREAD_CHECKS) && !defined(NDEBUG)
#define VELT_THREAD_CHECKS 1
#endif

namespace velt::net::detail {

class StandInWatch;

// How long the holder may be inside one call before a stand-in takes the
// loop: longer than most component calls take (tens of microseconds to a
// millisecond), short enough that the thread's other connections hardly
// notice the wait.
inline constexpr std::chrono::milliseconds kStandInAfter{2};
// How often the watch looks at the lanes while calls run: a stalled call
// gets its stand-in within kStandInAfter + kWatchLooksEvery. Looking more
// often would cost a wake-up of the watch thread each time.
inline constexpr std::chrono::milliseconds kWatchLooksEvery{2};
// How long the watch keeps looking after the last call it saw before it
// sleeps until the next call begins: an idle server is not woken 500 times
// a second, and steady traffic with short gaps does not pay for waking the
// watch on its calls.
inline constexpr std::chrono::seconds kWatchSleepsAfter{2};
// A call under this is short. While most of a lane's calls are short, the
// requests ready behind a call wait for their turn on the loop rather than
// go to the pool. Handing a call over and its answer back costs about 25 µs
// of CPU (a pool thread woken for the call and the loop for its answer,
// with their cold caches); a shorter call is cheaper made on the loop, and
// even calls that only wait for an outside answer give a lane 20,000 calls
// a second at this bound.
inline constexpr std::chrono::microseconds kShortCall{50};

class Lane final : private LaneHands {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A blocking call on the holder's stack.
  struct BlockingCall {
    ServingThread by = kOwnerThread;
    std::chrono::steady_clock::time_point since;
  };

  // Where a blocking call is made.
  enum class CallStart {
    kHere,       // on the holding thread, now
    kAfterTurn,  // on the loop, after the requests ready now (after_turn)
    kInPool,     // in the pool's queue
  };

  // `pool` lends the places for calls made on the lane and the threads that
  // stand in for them; `clock` times the calls for the watch.
  Lane(WorkerPool& pool, std::chrono::milliseconds sweep_interval,
       Clock clock = std::chrono::steady_clock::now);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // The watch that calls stand-ins; set before the loop first runs.
  void watched_by(StandInWatch* watch) { watch_ = watch; }

  boost::asio::io_context& context() { return context_; }
  DeadlineSweeper& sweeper() { return sweeper_; }

  // The owner thread's loop; returns once the loop is stopped.
  void run_as_owner();
  // From any thread: stops the loop; an owner waiting to take it back
  // returns too.
  void stop();

  // Before a blocking call, on the holding thread: kHere when it may be
  // made now; kAfterTurn when a call was made on the loop since its
  // handlers last went round and the lane's calls are short; kInPool when
  // they are not, or the pool has no free place (the request then goes to
  // the pool's queue).
  CallStart try_begin(BlockingCall& call);
  // On the holding thread, after kAfterTurn: `retry` runs on the loop once
  // the handlers ready now have run and the calls waiting before it have
  // begun; it asks try_begin again.
  void after_turn(std::function<void()> retry);
  // After it: true when the caller holds the lane (it goes on with the
  // request); false when it does not, and must post what remains.
  bool end(BlockingCall& call);

  // For the watch: hands the lane to a stand-in when its holder has been
  // inside one call for `limit` or more. Returns whether a call is running.
  bool hand_over_if_stalled(std::chrono::steady_clock::time_point now,
                            std::chrono::milliseconds limit = kStandInAfter);

  // At every entry into the loop's handlers: the calling thread holds the
  // loop (see THE RULE).
#if VELT_THREAD_CHECKS
  // The defaults name the caller (GCC and clang; std::source_location is
  // missing from the clang that builds the fuzz targets).
  void assert_held(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                   const char* function = __builtin_FUNCTION()) const {
    check_held(file, line, function);
  }
#else
  void assert_held() const {}
#endif

 private:
  bool claim_place() override {
    return pool_.try_claim();
  }
  void release_place() override {
    pool_.release_claim();
  }
  void call_stand_in(ServingThread number) override;
  void wake_holder() override;
  void wake_owner() override {
    owner_back_.notify_all();
  }

  void serve_as_stand_in(ServingThread me);
  // The marker (`marker`) or a handler left by the last retry: the next
  // waiting call begins unless a call was made since the marker.
  void next_waiting_call(bool marker);
  void check_held(const char* file, int line, const char* function) const;

  WorkerPool& pool_;
  const Clock clock_;
  StandInWatch* watch_ = nullptr;
  boost::asio::io_context context_;
  DeadlineSweeper sweeper_;
  std::mutex mu_;
  std::condition_variable owner_back_;
  LaneHold hold_{*this};  // under mu_, but for its lock-free readers
  // A call was made on the loop and its marker has not run yet. Read and
  // written by the loop's holder only (handed on with the loop, under mu_).
  bool call_this_turn_ = false;
  // The requests waiting for their call's turn, in order; the holder's, like
  // call_this_turn_. While any waits, a handler that runs the next is
  // queued on the loop: the marker, or the one the last retry left.
  std::deque<std::function<void()>> waiting_calls_;
  // The share of the lane's recent calls (begun on the loop) that were not
  // short, in 1/1024ths: a moving average over about the last eight, which
  // a call preempted now and then on a busy machine barely moves. Written
  // by whichever thread ends a call.
  std::atomic<int> long_calls_share_{0};
};

}  // namespace velt::net::detail
