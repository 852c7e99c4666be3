// The hand-overs of a lane's loop, step by step, on the lane's bookkeeping
// alone: the threads are played by the test, each step as the Lane takes it,
// with the test's clock and a pool that counts its places.
#include "net/lane_hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velt::net::detail {
namespace {

using std::chrono::nanoseconds;
constexpr nanoseconds kLimit = std::chrono::milliseconds(2);

// What a thread serving the lane is doing, as the Lane's loops would have it.
enum class Doing {
  kServing,  // holds the loop, between or inside handlers that do not block
  kInCall,   // inside a blocking call (holding the loop or not)
  kWaiting,  // the owner, waiting for its loop
  kComing,   // a stand-in called, its thread not started yet
  kGone,     // a stand-in back in the pool, or the owner returned at stop
};

// The worker pool as the lane sees it: places taken by the lane's claims
// and stand-ins, and by work elsewhere.
class CountingPool : public LaneHands {
 public:
  explicit CountingPool(size_t places) : places_(places) {}

  bool claim_place() override {
    if (taken() >= places_) return false;
    ++lane_places;
    return true;
  }
  void release_place() override {
    ASSERT_GT(lane_places, 0u) << "a place given back twice";
    --lane_places;
  }
  void call_stand_in(ServingThread number) override { called.push_back(number); }
  void wake_holder() override { ++wakes; }
  void wake_owner() override {
    ++owner_wakes;
    owner_told = true;
  }

  // A stand-in's task returned: its place is free.
  void stand_in_left() {
    ASSERT_GT(lane_places, 0u) << "a stand-in left a place it did not have";
    --lane_places;
  }
  size_t taken() const { return lane_places + elsewhere; }
  size_t places() const { return places_; }

  size_t lane_places = 0;
  size_t elsewhere = 0;  // taken by other lanes and queued tasks
  std::vector<ServingThread> called;
  int wakes = 0;  // empty handlers posted and not yet run
  int owner_wakes = 0;
  bool owner_told = false;  // since the owner last began to wait

 private:
  size_t places_;
};

// The owner and the stand-ins of one lane, each step taken as Lane takes it.
class PlayedLane {
 public:
  explicit PlayedLane(size_t places = 8) : pool(places), hold(pool) {
    threads[kOwnerThread] = Doing::kServing;
  }

  Doing doing(ServingThread thread) const { return threads.at(thread); }
  ServingThread holder() const { return hold.holder(); }
  std::vector<ServingThread> in(Doing what) const {
    std::vector<ServingThread> found;
    for (const auto& [thread, doing] : threads) {
      if (doing == what) found.push_back(thread);
    }
    return found;
  }
  // The stand-in called last.
  ServingThread last_called() const { return pool.called.empty() ? kNoThread : pool.called.back(); }

  // The holder, between handlers, runs one that makes a blocking call: whether
  // it makes it itself.
  bool begin_call() {
    const ServingThread me = holder();
    EXPECT_EQ(threads.at(me), Doing::kServing);
    if (!hold.begin_call(me, now)) return false;
    threads[me] = Doing::kInCall;
    return true;
  }

  // `me`'s call ends: whether `me` held the loop after it. Then the handler
  // ends, and the thread looks at the lane as its loop does.
  bool end_call(ServingThread me) {
    EXPECT_EQ(threads.at(me), Doing::kInCall);
    const bool held = hold.end_call(me);
    threads[me] = Doing::kServing;
    if (me == kOwnerThread) {
      owner_after_handler();
    } else {
      stand_in_after_handler(me);
    }
    return held;
  }

  // The watch looks at `now`.
  void watch() {
    const size_t before = pool.called.size();
    hold.hand_over_if_stalled(now, kLimit);
    for (size_t i = before; i < pool.called.size(); ++i) threads[pool.called[i]] = Doing::kComing;
  }

  void arrive(ServingThread me) {
    EXPECT_EQ(threads.at(me), Doing::kComing);
    if (hold.stand_in_arrives(me)) {
      threads[me] = Doing::kServing;
    } else {
      leave(me);
    }
  }

  // The holder runs one handler that does not block: a request, or an empty
  // handler posted to wake the holder.
  void handler() {
    const ServingThread me = holder();
    EXPECT_EQ(threads.at(me), Doing::kServing);
    if (pool.wakes > 0) --pool.wakes;
    if (me != kOwnerThread) stand_in_after_handler(me);
  }

  // The waiting owner has been woken.
  void owner_wakes() {
    EXPECT_EQ(threads.at(kOwnerThread), Doing::kWaiting);
    owner_after_handler();
  }

  void stop() {
    hold.stop();
    stopped = true;
    // The loop's run returns at once for every thread between handlers.
    for (auto& [thread, doing] : threads) {
      if (doing == Doing::kWaiting || (thread == kOwnerThread && doing == Doing::kServing)) {
        doing = Doing::kGone;
      }
    }
    for (ServingThread me : in(Doing::kServing)) stand_in_after_handler(me);
  }

  // Every step a thread takes without anything new happening: calls end,
  // stand-ins start, woken threads look. A stand-in between handlers looks
  // only when something wakes it: an empty handler posted for it, or the
  // stop.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      bool moved = false;
      for (ServingThread me : in(Doing::kInCall)) end_call(me), moved = true;
      for (ServingThread me : in(Doing::kComing)) arrive(me), moved = true;
      if (threads.at(kOwnerThread) == Doing::kWaiting &&
          (holder() == kOwnerThread || hold.stopping())) {
        owner_wakes(), moved = true;
      }
      if (holder() != kNoThread && threads.at(holder()) == Doing::kServing && pool.wakes > 0) {
        handler(), moved = true;
      }
      if (!moved) return;
    }
    ADD_FAILURE() << "the lane never came to rest";
  }

  // What holds after every step.
  void expect_sound(const std::string& trace) const {
    // One thread at most serves the loop, and only the holder does.
    for (ServingThread me : in(Doing::kServing)) {
      EXPECT_EQ(me, holder()) << "thread " << me << " serves a loop it does not hold\n" << trace;
    }
    // The lane's places: the claim of the holder's call, and every stand-in
    // not yet back in the pool.
    size_t stand_ins = 0;
    for (const auto& [thread, doing] : threads) {
      if (thread != kOwnerThread && doing != Doing::kGone) ++stand_ins;
    }
    EXPECT_EQ(pool.lane_places, stand_ins + (hold.holder_in_call() ? 1 : 0))
        << "a place lost or counted twice\n"
        << trace;
    EXPECT_LE(pool.taken(), pool.places()) << trace;
    // The owner waits only for a stand-in between handlers that was told to
    // look: never while the loop goes unserved, never for a park time.
    if (threads.at(kOwnerThread) == Doing::kWaiting) {
      if (holder() == kOwnerThread || hold.stopping()) {
        EXPECT_TRUE(pool.owner_told) << "the owner is not woken\n" << trace;
      } else {
        ASSERT_NE(holder(), kNoThread) << trace;
        EXPECT_EQ(threads.at(holder()), Doing::kServing)
            << "the owner idles while the loop goes unserved\n"
            << trace;
        EXPECT_GT(pool.wakes, 0) << "nobody tells the stand-in to give the loop back\n" << trace;
      }
    }
  }

  // Once at rest: every place given back and, unless stopped, the loop with
  // its owner.
  void expect_at_rest(const std::string& trace) const {
    EXPECT_EQ(pool.lane_places, 0u) << trace;
    EXPECT_TRUE(in(Doing::kInCall).empty()) << trace;
    for (const auto& [thread, doing] : threads) {
      if (thread == kOwnerThread) {
        EXPECT_EQ(doing, stopped ? Doing::kGone : Doing::kServing) << trace;
      } else {
        EXPECT_EQ(doing, Doing::kGone) << "stand-in " << thread << " stayed\n" << trace;
      }
    }
    if (!stopped) {
      EXPECT_EQ(holder(), kOwnerThread) << trace;
    }
  }

  LaneHold::Time now{};
  CountingPool pool;
  LaneHold hold;
  std::map<ServingThread, Doing> threads;
  bool stopped = false;

 private:
  void owner_after_handler() {
    if (stopped) {
      threads[kOwnerThread] = Doing::kGone;
    } else if (holder() == kOwnerThread) {
      threads[kOwnerThread] = Doing::kServing;
    } else {
      threads[kOwnerThread] = Doing::kWaiting;
      pool.owner_told = false;
    }
  }
  void stand_in_after_handler(ServingThread me) {
    if (!hold.stand_in_stays(me)) leave(me);
  }
  void leave(ServingThread me) {
    threads[me] = Doing::kGone;
    pool.stand_in_left();
  }
};

// The owner's call goes past the limit, and a stand-in takes the loop.
void owner_stalls(PlayedLane& lane) {
  ASSERT_TRUE(lane.begin_call());
  lane.now += kLimit - nanoseconds(1);
  lane.watch();
  ASSERT_EQ(lane.holder(), kOwnerThread) << "handed over before the limit";
  lane.now += nanoseconds(1);
  lane.watch();
  ASSERT_EQ(lane.holder(), kNoThread);
  lane.arrive(lane.last_called());
  ASSERT_EQ(lane.holder(), lane.last_called());
}

// Then the stand-in's own call goes past the limit: a second one follows.
void stand_in_stalls(PlayedLane& lane) {
  owner_stalls(lane);
  const ServingThread first = lane.holder();
  ASSERT_TRUE(lane.begin_call());
  lane.now += kLimit;
  lane.watch();
  lane.arrive(lane.last_called());
  ASSERT_NE(lane.holder(), first);
  ASSERT_EQ(lane.doing(first), Doing::kInCall);
}

// The owner's call ends while its stand-in is between handlers.
void owner_back_while_stand_in_idles(PlayedLane& lane) {
  owner_stalls(lane);
  const ServingThread stand_in = lane.holder();
  const auto called_at = lane.now;
  EXPECT_FALSE(lane.end_call(kOwnerThread));
  ASSERT_EQ(lane.doing(kOwnerThread), Doing::kWaiting);
  ASSERT_EQ(lane.pool.wakes, 1) << "the stand-in is not told";
  // The stand-in runs the empty handler that woke it: the loop is the
  // owner's again, with the clock where it was.
  lane.handler();
  ASSERT_EQ(lane.holder(), kOwnerThread);
  ASSERT_EQ(lane.doing(stand_in), Doing::kGone);
  ASSERT_EQ(lane.pool.owner_wakes, 1);
  lane.owner_wakes();
  ASSERT_EQ(lane.doing(kOwnerThread), Doing::kServing);
  ASSERT_EQ(lane.now, called_at);
}

// The owner's call ends while its stand-in is inside a call of its own.
void owner_back_while_stand_in_calls(PlayedLane& lane) {
  owner_stalls(lane);
  const ServingThread stand_in = lane.holder();
  ASSERT_TRUE(lane.begin_call());
  EXPECT_TRUE(lane.end_call(kOwnerThread)) << "the owner idled beside an unserved loop";
  ASSERT_EQ(lane.holder(), kOwnerThread);
  ASSERT_EQ(lane.pool.lane_places, 1u) << "the stand-in's call holds the place it runs in";
  EXPECT_FALSE(lane.end_call(stand_in));
  ASSERT_EQ(lane.doing(stand_in), Doing::kGone);
}

TEST(LaneHold, TheOwnerKeepsItsLoopThroughACallShorterThanTheLimit) {
  PlayedLane lane;
  ASSERT_TRUE(lane.begin_call());
  EXPECT_EQ(lane.pool.lane_places, 1u);
  lane.now += kLimit - nanoseconds(1);
  lane.watch();
  EXPECT_TRUE(lane.end_call(kOwnerThread));
  lane.expect_at_rest("short call");
}

TEST(LaneHold, ACallWithNoFreePlaceIsNotMadeOnTheLoopsThread) {
  PlayedLane lane(2);
  lane.pool.elsewhere = 2;
  EXPECT_FALSE(lane.begin_call());
  EXPECT_EQ(lane.doing(kOwnerThread), Doing::kServing);
  lane.pool.elsewhere = 1;
  EXPECT_TRUE(lane.begin_call());
}

TEST(LaneHold, AStalledOwnersPlacePassesToItsStandIn) {
  PlayedLane lane;
  owner_stalls(lane);
  EXPECT_EQ(lane.pool.lane_places, 1u) << "the owner's call and its stand-in share one place";
  EXPECT_EQ(lane.doing(kOwnerThread), Doing::kInCall);
  lane.expect_sound("owner stalled");
}

TEST(LaneHold, AStalledStandInIsFollowedByASecond) {
  PlayedLane lane;
  stand_in_stalls(lane);
  EXPECT_EQ(lane.pool.lane_places, 2u) << "two calls run";
  lane.expect_sound("stand-in stalled");
}

TEST(LaneHold, AnOwnerBackWhileItsStandInIdlesHasItsLoopAfterOneHandler) {
  PlayedLane lane;
  owner_back_while_stand_in_idles(lane);
  lane.expect_at_rest("owner back, stand-in idle");
}

TEST(LaneHold, AnOwnerBackWhileItsStandInCallsTakesTheLoopAtOnce) {
  PlayedLane lane;
  owner_back_while_stand_in_calls(lane);
  lane.expect_at_rest("owner back, stand-in in a call");
}

TEST(LaneHold, AStandInBeginningACallWhileTheOwnerWaitsGivesTheOwnerTheLoop) {
  PlayedLane lane;
  owner_stalls(lane);
  const ServingThread stand_in = lane.holder();
  EXPECT_FALSE(lane.end_call(kOwnerThread));
  ASSERT_EQ(lane.doing(kOwnerThread), Doing::kWaiting);
  // The wake has not reached the stand-in: it is inside a handler that now
  // begins a call, in the place it already has.
  ASSERT_TRUE(lane.begin_call());
  EXPECT_EQ(lane.holder(), kOwnerThread);
  EXPECT_EQ(lane.pool.lane_places, 1u);
  lane.owner_wakes();
  lane.expect_sound("stand-in calls while the owner waits");
  EXPECT_FALSE(lane.end_call(stand_in));
  lane.settle();
  lane.expect_at_rest("stand-in calls while the owner waits");
}

TEST(LaneHold, AnOwnerBackBeforeItsStandInStartsServesAtOnce) {
  PlayedLane lane;
  ASSERT_TRUE(lane.begin_call());
  lane.now += kLimit;
  lane.watch();
  const ServingThread stand_in = lane.last_called();
  EXPECT_TRUE(lane.end_call(kOwnerThread));
  EXPECT_EQ(lane.pool.lane_places, 1u) << "the stand-in on its way has the call's place";
  lane.arrive(stand_in);
  EXPECT_EQ(lane.doing(stand_in), Doing::kGone);
  lane.expect_at_rest("owner back before its stand-in");
}

TEST(LaneHold, AnEarlierStandInTakesTheLoopBackFromALaterOneInACall) {
  PlayedLane lane;
  stand_in_stalls(lane);
  const ServingThread first = 1;
  const ServingThread second = lane.holder();
  ASSERT_TRUE(lane.begin_call());
  EXPECT_TRUE(lane.end_call(first));
  EXPECT_EQ(lane.holder(), first);
  EXPECT_EQ(lane.pool.lane_places, 2u) << "two calls run: the owner's and the second's";
  lane.expect_sound("first back");
  EXPECT_FALSE(lane.end_call(second));
  EXPECT_EQ(lane.doing(second), Doing::kGone);
  EXPECT_EQ(lane.holder(), first) << "the owner is still in its call";
  EXPECT_FALSE(lane.end_call(kOwnerThread));
  lane.settle();
  lane.expect_at_rest("first back");
}

// A stop in the middle of each hand-over: every thread goes, every place
// comes back.
TEST(LaneHold, AStopDuringAHandOverLeavesNoPlaceTaken) {
  const std::vector<std::pair<std::string, std::function<void(PlayedLane&)>>> cases = {
      {"owner in a call", [](PlayedLane& lane) { ASSERT_TRUE(lane.begin_call()); }},
      {"stand-in on its way",
       [](PlayedLane& lane) {
         ASSERT_TRUE(lane.begin_call());
         lane.now += kLimit;
         lane.watch();
       }},
      {"owner stalled", owner_stalls},
      {"stand-in stalled", stand_in_stalls},
      {"owner waiting",
       [](PlayedLane& lane) {
         owner_stalls(lane);
         EXPECT_FALSE(lane.end_call(kOwnerThread));
       }},
      {"owner back, stand-in idle", owner_back_while_stand_in_idles},
      {"owner back, stand-in in a call",
       [](PlayedLane& lane) {
         owner_stalls(lane);
         ASSERT_TRUE(lane.begin_call());
         EXPECT_TRUE(lane.end_call(kOwnerThread));
       }},
  };
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    PlayedLane lane;
    before(lane);
    lane.stop();
    lane.expect_sound(name);
    // No hand-over once stopped.
    lane.now += kLimit;
    lane.watch();
    lane.settle();
    lane.expect_at_rest(name);
  }
}

// Random orders of every step a lane's threads can take: the rule, the
// places and the owner's waits hold after each step, and the lane comes to
// rest with every place given back. A failure prints the seed and the steps.
TEST(LaneHold, AnyOrderOfStepsKeepsTheRuleAndThePlaces) {
  constexpr int kRuns = 3000;
  constexpr int kSteps = 60;
  for (int seed = 1; seed <= kRuns; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    const auto pick = [&random](size_t n) {
      return std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    PlayedLane lane(1 + pick(4));
    std::string trace = "seed " + std::to_string(seed) + ":";
    for (int step = 0; step < kSteps && !::testing::Test::HasFailure(); ++step) {
      std::vector<std::pair<std::string, std::function<void()>>> steps;
      const ServingThread holder = lane.holder();
      if (holder != kNoThread && lane.doing(holder) == Doing::kServing) {
        steps.emplace_back("begin", [&] { lane.begin_call(); });
        steps.emplace_back("handler", [&] { lane.handler(); });
      }
      for (ServingThread me : lane.in(Doing::kInCall)) {
        steps.emplace_back("end" + std::to_string(me), [&, me] { lane.end_call(me); });
      }
      for (ServingThread me : lane.in(Doing::kComing)) {
        steps.emplace_back("arrive" + std::to_string(me), [&, me] { lane.arrive(me); });
      }
      if (lane.doing(kOwnerThread) == Doing::kWaiting && lane.holder() == kOwnerThread) {
        steps.emplace_back("owner-wakes", [&] { lane.owner_wakes(); });
      }
      steps.emplace_back("tick", [&] {
        lane.now += kLimit / 2;
        lane.watch();
      });
      steps.emplace_back("elsewhere", [&] {
        if (lane.pool.taken() < lane.pool.places()) ++lane.pool.elsewhere;
      });
      steps.emplace_back("freed", [&] {
        if (lane.pool.elsewhere > 0) --lane.pool.elsewhere;
      });
      if (!lane.stopped && pick(40) == 0) steps.emplace_back("stop", [&] { lane.stop(); });
      const auto& [name, take] = steps[pick(steps.size())];
      trace += " " + name;
      take();
      lane.expect_sound(trace);
    }
    lane.settle();
    lane.expect_at_rest(trace + " | at rest");
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace velt::net::detail
