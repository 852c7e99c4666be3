#include "net/lane_hold.h"

#include <cassert>

namespace velt::net::detail {

bool LaneHold::may_be_stalled(Time now, std::chrono::nanoseconds limit) const {
  const Time::rep since = call_since_.load();
  return since != kNoCall && now - Time(Time::duration(since)) >= limit;
}

void LaneHold::give_to_owner() {
  owner_waiting_ = false;
  set_holder(kOwnerThread);
  hands_.wake_owner();
}

bool LaneHold::begin_call([[maybe_unused]] ServingThread me, Time now) {
  assert(holder() == me && !holder_in_call());
  if (owner_waiting_) {
    // The owner idles while this stand-in is about to block: the owner
    // serves the loop, and the call runs in the place this thread has.
    give_to_owner();
    return true;
  }
  if (!hands_.claim_place()) return false;
  set_call_since(now.time_since_epoch().count());
  return true;
}

bool LaneHold::end_call(ServingThread me) {
  const ServingThread holder = this->holder();
  if (holder == me) {
    // Not handed over: the call's claim is given back.
    assert(holder_in_call());
    set_call_since(kNoCall);
    hands_.release_place();
    return true;
  }
  if (stopping_) return false;
  if (holder == kNoThread) {
    // The stand-in called for this loop has not started yet: this thread
    // serves it now, and the stand-in leaves when it starts.
    coming_ = kNoThread;
    set_holder(me);
    return true;
  }
  if (holder_in_call()) {
    // Nobody serves the loop while its holder is in a call: this thread
    // takes it, and that call goes on as handed over. This thread is already
    // counted (the owner needs no place, a stand-in has one), so the call's
    // claim is given back.
    set_call_since(kNoCall);
    hands_.release_place();
    set_holder(me);
    return true;
  }
  if (me == kOwnerThread) {
    // A stand-in serves the loop between handlers: it gives the loop back
    // after the handler it runs, or as soon as it wakes.
    owner_waiting_ = true;
    hands_.wake_holder();
  }
  return false;
}

bool LaneHold::hand_over_if_stalled(Time now, std::chrono::nanoseconds limit) {
  if (!holder_in_call()) return false;
  if (!may_be_stalled(now, limit) || stopping_) return true;
  // The call's claim passes to the stand-in.
  set_call_since(kNoCall);
  do {
    ++last_number_;
  } while (last_number_ == kOwnerThread || last_number_ == kNoThread);
  coming_ = last_number_;
  set_holder(kNoThread);
  hands_.call_stand_in(coming_);
  return true;
}

bool LaneHold::stand_in_arrives(ServingThread me) {
  if (stopping_ || holder() != kNoThread || coming_ != me) return false;
  coming_ = kNoThread;
  set_holder(me);
  return true;
}

bool LaneHold::stand_in_stays(ServingThread me) {
  // Another thread took the loop while this one's call lasted.
  if (holder() != me) return false;
  if (stopping_) return false;
  if (owner_waiting_) {
    give_to_owner();
    return false;
  }
  return true;
}

void LaneHold::stop() {
  stopping_ = true;
  hands_.wake_owner();
}

}  // namespace velt::net::detail
