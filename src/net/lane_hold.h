// The bookkeeping of a lane (drawn in lane.h): which thread holds its loop,
// the holder's call in progress, and the worker pool's places that calls and
// stand-ins use. It has no threads and no clock of its own: every step is a
// plain function of what the calling thread tells it, so that a test can play
// any order of hand-overs step by step. The Lane takes each step under its
// mutex and carries out what the step asks for through LaneHands.
#pragma once

#include <atomic>
#include <chrono>

namespace velt::net::detail {

// A thread that may serve a lane: its owner, or a stand-in by the number it
// was called with.
using ServingThread = unsigned;
inline constexpr ServingThread kOwnerThread = 0;
// No thread holds the loop: a stand-in has been called and is on its way.
inline constexpr ServingThread kNoThread = ~0u;

// What a step may ask of the world outside the bookkeeping.
class LaneHands {
 public:
  // Takes a free place of the pool for a call about to begin: false when
  // none is free (or tasks wait for one).
  virtual bool claim_place() = 0;
  virtual void release_place() = 0;
  // Starts stand-in `number` on a pool thread, in the place a claim holds;
  // the place is free again once the stand-in leaves.
  virtual void call_stand_in(ServingThread number) = 0;
  // The holder is a stand-in between or inside handlers (not in a call):
  // makes it look at the lane once its current handler ends.
  virtual void wake_holder() = 0;
  // The owner may have its loop back (or the lane stopped).
  virtual void wake_owner() = 0;

 protected:
  ~LaneHands() = default;
};

class LaneHold {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit LaneHold(LaneHands& hands) : hands_(hands) {}
  LaneHold(const LaneHold&) = delete;
  LaneHold& operator=(const LaneHold&) = delete;

  // From any thread, without the lock: the thread holding the loop now.
  ServingThread holder() const { return holder_.load(std::memory_order_acquire); }
  // From any thread, without the lock: whether the holder's call (if any)
  // began `limit` or more before `now`. The watch looks here first and takes
  // the lock only for a hand-over.
  bool may_be_stalled(Time now, std::chrono::nanoseconds limit) const;

  // The steps, each under the lane's lock, by the thread they name.

  // The holder `me` is about to make a blocking call: whether it makes it
  // on its own thread (false: no pool place is free, and the request goes to
  // the pool's queue). A stand-in whose owner waits for the loop gives it to
  // the owner first, and makes the call as a thread that no longer holds it.
  bool begin_call(ServingThread me, Time now);
  // The call `me` began has ended: whether `me` holds the loop (and goes on
  // with the request itself); false: `me` posts what remains to the loop.
  // A thread whose call was handed over takes the loop back at once when
  // nobody serves it; an owner that finds it served by an idle stand-in asks
  // for it back.
  bool end_call(ServingThread me);
  // The watch: when the holder has been inside one call for `limit` or more,
  // calls a stand-in to take the loop. Returns whether a call is running.
  bool hand_over_if_stalled(Time now, std::chrono::nanoseconds limit);
  // A stand-in's thread has started: whether it serves the loop (false: the
  // loop was taken back meanwhile, and the stand-in leaves).
  bool stand_in_arrives(ServingThread me);
  // A stand-in, after each handler it ran: whether it goes on serving
  // (false: it leaves). It gives the loop to a waiting owner here.
  bool stand_in_stays(ServingThread me);
  // No more hand-overs: stand-ins leave after their handler, a waiting owner
  // returns, a call that ends is not given the loop back.
  void stop();

  bool stopping() const { return stopping_; }
  // Whether the owner waits for a stand-in to give its loop back.
  bool owner_waiting() const { return owner_waiting_; }
  // Whether the holder is inside a call it began as holder.
  bool holder_in_call() const { return call_since_ != kNoCall; }

 private:
  static constexpr Time::rep kNoCall = Time::duration::max().count();

  void set_holder(ServingThread thread) { holder_.store(thread, std::memory_order_release); }
  void set_call_since(Time::rep since) { call_since_.store(since); }
  void give_to_owner();

  LaneHands& hands_;
  std::atomic<ServingThread> holder_{kOwnerThread};
  // When the holder's call began, in ticks of the steady clock; kNoCall when
  // the holder is in no call (or it was handed over). The claim the call
  // holds is in force exactly while it is set. Sequentially consistent, as
  // the watch's note that it sleeps: a watch about to sleep either sees a
  // call that begins, or the call sees it asleep and wakes it.
  std::atomic<Time::rep> call_since_{kNoCall};
  ServingThread coming_ = kNoThread;  // the stand-in on its way, if any
  ServingThread last_number_ = kOwnerThread;
  bool owner_waiting_ = false;
  bool stopping_ = false;
};

}  // namespace velt::net::detail
