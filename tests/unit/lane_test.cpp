// A lane on real threads: its owner, stand-ins from a real worker pool, and
// the hand-overs between them, driven by the test instead of the watch, with
// a clock that stands still, so that each step happens when the test says
// and no test sleeps.
#include "net/lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velt::net::detail {
namespace {

namespace asio = boost::asio;

constexpr auto kWait = std::chrono::seconds(10);
const auto kStart = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A handler that makes a blocking call on the lane: it waits at `before`,
// begins the call, waits at `leave` (the call), and ends it.
struct CallOnLane {
  std::promise<std::thread::id> entered;  // the thread running the handler
  Gate before;
  Gate leave;
  std::promise<std::thread::id> began;  // the thread making the call
  std::promise<bool> ended;             // whether that thread held the lane after it
  std::function<void()> after;          // what the handler does after the call, if anything
};

class LaneOnThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::thread([this] { lane_.run_as_owner(); });
    const auto first = thread_serving();
    ASSERT_TRUE(first);
    owner_id_ = *first;
  }

  void TearDown() override {
    for (auto& call : calls_) {
      call->before.open();
      call->leave.open();
    }
    lane_.stop();
    owner_.join();
    pool_.reset();  // stand-ins are pool threads that use the lane
  }

  // The thread that runs the next handler of the loop; nullopt when none
  // does within the wait.
  std::optional<std::thread::id> thread_serving() {
    auto served = std::make_shared<std::promise<std::thread::id>>();
    auto future = served->get_future();
    asio::post(lane_.context(), [served] { served->set_value(std::this_thread::get_id()); });
    if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Posts a call's handler; returns it and the thread that made the call
  // once it has begun. The fixture keeps it, so that its gates outlive the
  // handler.
  std::pair<CallOnLane&, std::thread::id> start_call(bool wait_before = false,
                                                     std::function<void()> after = {}) {
    CallOnLane& call = *calls_.emplace_back(std::make_unique<CallOnLane>());
    call.after = std::move(after);
    if (!wait_before) call.before.open();
    asio::post(lane_.context(), [this, &call] {
      call.entered.set_value(std::this_thread::get_id());
      call.before.wait();
      Lane::BlockingCall blocking;
      if (lane_.try_begin(blocking) != Lane::CallStart::kHere) return;
      call.began.set_value(std::this_thread::get_id());
      call.leave.wait();
      call.ended.set_value(lane_.end(blocking));
      if (call.after) call.after();
    });
    if (wait_before) return {call, {}};
    auto began = call.began.get_future();
    if (began.wait_for(kWait) != std::future_status::ready) return {call, {}};
    return {call, began.get()};
  }

  // The call has gone on past the limit: a stand-in takes the loop.
  void stall() { EXPECT_TRUE(lane_.hand_over_if_stalled(kStart + kStandInAfter)); }

  static bool ended_holding(CallOnLane& call) {
    auto ended = call.ended.get_future();
    EXPECT_EQ(ended.wait_for(kWait), std::future_status::ready);
    return ended.get();
  }

  std::unique_ptr<WorkerPool> pool_ = std::make_unique<WorkerPool>(3, 8);
  std::pair<Lane::CallStart, Lane::CallStart> two_ready_calls(std::chrono::nanoseconds took);

  // Stands still unless a test moves it.
  std::atomic<std::chrono::nanoseconds::rep> clock_ns_{0};
  Lane lane_{*pool_, std::chrono::milliseconds(500),
             [this] { return kStart + std::chrono::nanoseconds(clock_ns_.load()); }};
  asio::executor_work_guard<asio::io_context::executor_type> busy_ =
      asio::make_work_guard(lane_.context());
  std::thread owner_;
  std::thread::id owner_id_;
  std::vector<std::unique_ptr<CallOnLane>> calls_;
};

// An owner back from its call while its stand-in has nothing to do gets the
// loop back at once: the next handler is the owner's, with no park time of
// the stand-in to wait out first.
TEST_F(LaneOnThreads, AnOwnerBackWhileItsStandInIdlesRunsTheNextHandler) {
  auto [call, caller] = start_call();
  ASSERT_EQ(caller, owner_id_);
  stall();
  const auto stand_in = thread_serving();
  ASSERT_TRUE(stand_in);
  ASSERT_NE(*stand_in, owner_id_);

  call.leave.open();
  EXPECT_FALSE(ended_holding(call)) << "the idle stand-in held the loop when the call ended";
  EXPECT_EQ(thread_serving(), owner_id_);
}

// An owner back while its stand-in is inside a call of its own serves the
// loop at once: nobody else could, and the owner would otherwise idle.
TEST_F(LaneOnThreads, AnOwnerBackWhileItsStandInIsInACallTakesTheLoopAtOnce) {
  auto [owners, owner] = start_call();
  ASSERT_EQ(owner, owner_id_);
  stall();
  auto [stand_ins, stand_in] = start_call();
  ASSERT_NE(stand_in, std::thread::id());
  ASSERT_NE(stand_in, owner_id_);

  owners.leave.open();
  EXPECT_TRUE(ended_holding(owners)) << "the owner was not given its unserved loop";
  EXPECT_EQ(thread_serving(), owner_id_);

  stand_ins.leave.open();
  EXPECT_FALSE(ended_holding(stand_ins));
  EXPECT_EQ(thread_serving(), owner_id_);
}

// A stand-in that begins a call while the owner waits for its loop gives the
// loop to the owner first, instead of leaving it unserved while the owner
// idles.
TEST_F(LaneOnThreads, AStandInBeginningACallWhileTheOwnerWaitsGivesTheOwnerTheLoop) {
  auto [owners, owner] = start_call();
  ASSERT_EQ(owner, owner_id_);
  stall();
  const auto stand_in = thread_serving();
  ASSERT_TRUE(stand_in);
  ASSERT_NE(*stand_in, owner_id_);
  auto& stand_ins = start_call(true).first;  // the stand-in waits before its call
  auto entered = stand_ins.entered.get_future();
  ASSERT_EQ(entered.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(entered.get(), *stand_in);
  owners.leave.open();
  EXPECT_FALSE(ended_holding(owners)) << "the stand-in held the loop when the call ended";

  stand_ins.before.open();
  auto began = stand_ins.began.get_future();
  ASSERT_EQ(began.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(began.get(), *stand_in);
  EXPECT_EQ(thread_serving(), owner_id_) << "the loop went unserved during the stand-in's call";
  stand_ins.leave.open();
  EXPECT_FALSE(ended_holding(stand_ins));
}

TEST_F(LaneOnThreads, AShortCallKeepsTheLoopOnItsThread) {
  auto [call, caller] = start_call();
  ASSERT_EQ(caller, owner_id_);
  EXPECT_TRUE(lane_.hand_over_if_stalled(kStart + kStandInAfter - std::chrono::nanoseconds(1)));
  call.leave.open();
  EXPECT_TRUE(ended_holding(call));
  EXPECT_EQ(thread_serving(), owner_id_);
}

// A holder that made every short call itself would run them back to back
// while its other connections wait: after one call, the requests ready
// behind it wait on the loop, and each begins its call only once what was
// ready before it has run.
TEST_F(LaneOnThreads, ShortCallsReadyBehindACallWaitOnTheLoopForTheirTurn) {
  Gate ready;  // holds the loop until every request is queued
  asio::post(lane_.context(), [&ready] { ready.wait(); });
  std::vector<std::string> order;  // on the loop only
  std::promise<void> done;
  // A request whose handler asks for its call, and waits for its turn when
  // told to.
  struct Request {
    Lane* lane;
    std::vector<std::string>* order;
    std::promise<void>* done;
    std::string name;
    void operator()() const {
      Lane::BlockingCall blocking;
      switch (lane->try_begin(blocking)) {
        case Lane::CallStart::kHere:
          order->push_back(name);
          lane->end(blocking);
          if (name == "D") done->set_value();
          return;
        case Lane::CallStart::kAfterTurn:
          return lane->after_turn(*this);
        case Lane::CallStart::kInPool:
          order->push_back(name + " in the pool");
          return;
      }
    }
  };
  const auto call = [&](std::string name) { return Request{&lane_, &order, &done, name}; };
  asio::post(lane_.context(), call("A"));
  for (const char* name : {"B", "C", "D"}) asio::post(lane_.context(), call(name));
  asio::post(lane_.context(), [&order] { order.push_back("greeting"); });
  ready.open();
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "greeting", "B", "C", "D"}));
}

// Two requests ready at once, each asking for a call that takes `took` on
// the lane's clock: where each call began.
std::pair<Lane::CallStart, Lane::CallStart> LaneOnThreads::two_ready_calls(
    std::chrono::nanoseconds took) {
  Gate ready;
  asio::post(lane_.context(), [&ready] { ready.wait(); });
  std::promise<Lane::CallStart> first;
  std::promise<Lane::CallStart> second;
  const auto request = [this, took](std::promise<Lane::CallStart>& started) {
    return [this, took, &started] {
      Lane::BlockingCall blocking;
      const Lane::CallStart start = lane_.try_begin(blocking);
      if (start == Lane::CallStart::kHere) {
        clock_ns_ += took.count();
        lane_.end(blocking);
      }
      if (start == Lane::CallStart::kAfterTurn) lane_.after_turn([] {});
      started.set_value(start);
    };
  };
  asio::post(lane_.context(), request(first));
  asio::post(lane_.context(), request(second));
  ready.open();
  return {first.get_future().get(), second.get_future().get()};
}

// Calls that take longer gain from running side by side in the pool more
// than a hand-over costs: once the lane's calls are long, a request ready
// behind a call goes to the pool.
TEST_F(LaneOnThreads, LongCallsSendTheRequestsReadyBehindThemToThePool) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(two_ready_calls(kShortCall).first, Lane::CallStart::kHere);
  }
  EXPECT_EQ(two_ready_calls(kShortCall),
            std::pair(Lane::CallStart::kHere, Lane::CallStart::kInPool))
      << "long calls waited on the loop instead of running beside each other";

  auto [later, caller] = start_call();
  EXPECT_EQ(caller, owner_id_) << "the loop stopped making calls itself";
  later.leave.open();
  EXPECT_TRUE(ended_holding(later));
}

// On a busy machine a short call is now and then preempted and lasts long:
// that alone does not send the lane's short calls to the pool.
TEST_F(LaneOnThreads, AnOddLongCallLeavesShortCallsOnTheLoop) {
  EXPECT_EQ(two_ready_calls(kShortCall * 100).first, Lane::CallStart::kHere);
  EXPECT_EQ(two_ready_calls(std::chrono::microseconds(10)),
            std::pair(Lane::CallStart::kHere, Lane::CallStart::kAfterTurn));
}

class LaneOnThreadsDeathTest : public LaneOnThreads {
 protected:
  void dispatch_after_losing_the_loop() {
    auto& call = start_call(false, [this] {
                   asio::dispatch(lane_.context(), [this] { lane_.assert_held(); });
                 }).first;
    stall();
    // The stand-in is inside a handler when the owner's call ends, so it
    // still holds the loop when the owner dispatches.
    auto& busy = start_call(true).first;
    busy.entered.get_future().wait_for(kWait);
    call.leave.open();
    call.ended.get_future().wait_for(kWait);
    thread_serving();
  }
};

// The rule is checked where it is relied on: after its call was handed over
// the owner is still inside the loop's run, so a dispatch (instead of a post)
// would run the handler there, beside the stand-in. The check stops the
// process instead of letting the two race.
TEST_F(LaneOnThreadsDeathTest, AHandlerRunInlineOnAThreadThatLostItsLoopStopsTheProcess) {
#if VELT_THREAD_CHECKS
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dispatch_after_losing_the_loop(), "does not hold the loop");
#else
  GTEST_SKIP() << "built without VELT_THREAD_CHECKS";
#endif
}

}  // namespace
}  // namespace velt::net::detail
