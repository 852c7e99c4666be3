// The worker pool's places: queued tasks, places claimed by callers that run
// the work themselves, and tasks run in a claimed place.
#include "net/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velt::net::detail {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

TEST(WorkerPool, AClaimedPlaceKeepsQueuedTasksWaitingUntilItIsGivenBack) {
  WorkerPool pool(1, 1);
  ASSERT_TRUE(pool.try_claim());
  EXPECT_FALSE(pool.try_claim()) << "the only place is taken";
  std::promise<void> ran;
  ASSERT_TRUE(pool.try_post([&] { ran.set_value(); }));
  EXPECT_EQ(pool.queued(), 1u);
  EXPECT_FALSE(pool.try_post([] {})) << "the queue holds one";
  EXPECT_FALSE(pool.try_claim()) << "a queued task goes first";
  pool.release_claim();
  EXPECT_EQ(ran.get_future().wait_for(kWait), std::future_status::ready);
}

TEST(WorkerPool, ATaskRunsAtOnceInAClaimedPlaceAndFreesItAfter) {
  WorkerPool pool(2, 4);
  ASSERT_TRUE(pool.try_claim());
  ASSERT_TRUE(pool.try_claim());
  std::promise<void> inside;
  std::promise<void> leave;
  std::shared_future<void> may_leave = leave.get_future().share();
  pool.run_claimed([&] {
    inside.set_value();
    may_leave.wait();
  });
  ASSERT_EQ(inside.get_future().wait_for(kWait), std::future_status::ready);
  // The queued task tells whether a place was free when it ran: the test
  // frees one only after posting it, so no wait has to show that it did
  // not run before.
  std::atomic<bool> place_freed{false};
  std::promise<bool> queued_ran;
  ASSERT_TRUE(pool.try_post([&] { queued_ran.set_value(place_freed.load()); }));
  auto queued_done = queued_ran.get_future();
  EXPECT_EQ(pool.queued(), 1u);
  place_freed = true;
  leave.set_value();  // the claimed task ends: its place takes the queued one
  ASSERT_EQ(queued_done.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(queued_done.get()) << "the queued task ran while both places were taken";
  pool.release_claim();
  // Both places are free again once the queued task's thread is back.
  int claimed = 0;
  for (auto until = std::chrono::steady_clock::now() + kWait;
       claimed < 2 && std::chrono::steady_clock::now() < until;) {
    if (pool.try_claim()) {
      ++claimed;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(claimed, 2);
  EXPECT_FALSE(pool.try_claim());
  pool.release_claim();
  pool.release_claim();
}

TEST(WorkerPool, RunsWhatIsQueuedBeforeItEnds) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1, 8);
    ASSERT_TRUE(pool.try_claim());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.try_post([&] { ++ran; }));
  }
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace velt::net::detail
