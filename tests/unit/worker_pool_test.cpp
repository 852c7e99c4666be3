// The worker pool's places: queued tasks, places claimed by callers that run
// the work themselves, and tasks run in a claimed place; each client's share
// of the queue, and tasks withdrawn before they start.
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

TEST(WorkerPool, OneClientHoldsAtMostItsShareOfTheQueue) {
  WorkerPool pool(1, 8, 2);
  ASSERT_TRUE(pool.try_claim());  // the only place: everything posted waits
  std::atomic<int> ran{0};
  const auto task = [&] { ++ran; };
  EXPECT_TRUE(pool.try_post(task, "10.0.0.1"));
  EXPECT_TRUE(pool.try_post(task, "10.0.0.1"));
  EXPECT_FALSE(pool.try_post(task, "10.0.0.1")) << "past its share";
  EXPECT_TRUE(pool.try_post(task, "10.0.0.2")) << "another client has its own";
  EXPECT_TRUE(pool.try_post(task)) << "a task of no client in particular";
  EXPECT_EQ(pool.queued(), 4u);
  pool.release_claim();
  for (auto until = std::chrono::steady_clock::now() + kWait;
       ran < 4 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran, 4);
  // Its tasks have left the queue: the client's share is free again (the
  // place is claimed once the thread is back from the last one).
  bool claimed = false;
  for (auto until = std::chrono::steady_clock::now() + kWait;
       !(claimed = pool.try_claim()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(pool.try_post(task, "10.0.0.1"));
  EXPECT_TRUE(pool.try_post(task, "10.0.0.1"));
  pool.release_claim();
}

TEST(WorkerPool, AWithdrawnTaskNeverRunsAndFreesItsClientsShare) {
  WorkerPool pool(1, 8, 1);
  ASSERT_TRUE(pool.try_claim());
  std::atomic<int> withdrawn_ran{0};
  std::promise<void> kept_ran;
  const WorkerPool::Ticket gone = pool.try_post([&] { ++withdrawn_ran; }, "10.0.0.1");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(pool.try_post([] {}, "10.0.0.1"));
  WorkerPool::Task back = pool.withdraw(gone);
  EXPECT_TRUE(back) << "it was still waiting";
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_FALSE(pool.withdraw(gone)) << "a task is withdrawn once";
  const WorkerPool::Ticket kept = pool.try_post([&] { kept_ran.set_value(); }, "10.0.0.1");
  ASSERT_TRUE(kept) << "the withdrawn task's place in the client's share is free";
  pool.release_claim();
  ASSERT_EQ(kept_ran.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(pool.withdraw(kept)) << "a task that started stays where it is";
  EXPECT_EQ(withdrawn_ran, 0);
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
