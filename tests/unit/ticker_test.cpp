/*
 * Checks that a Ticker runs its task on its own at each interval, that tick_now runs a turn and
 * returns only after that turn has run, and that destroying a Ticker neither waits for a pending
 * turn nor runs one.
 */
#include "pkg/clock/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velt::clock {
namespace {

TEST(Ticker, RunsItsTaskByItselfOnceTheIntervalHasPassed) {
  std::atomic<int> turns{0};
  Ticker ticker(std::chrono::milliseconds(1), [&] { ++turns; });
  // Generous: only that turns come without being asked for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (turns < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(turns, 3);
}

TEST(Ticker, TickNowRunsATurnThatStartsAfterTheRequest) {
  std::atomic<int> turns{0};
  // With an interval of an hour, only tick_now can bring turns during this test.
  Ticker ticker(std::chrono::hours(1), [&] { ++turns; });
  for (int i = 1; i <= 3; ++i) {
    ticker.tick_now();
    EXPECT_EQ(turns, i);
  }
}

TEST(Ticker, StopsWithoutWaitingForTheNextTurn) {
  std::atomic<int> turns{0};
  {
    Ticker ticker(std::chrono::hours(1), [&] { ++turns; });
  }
  EXPECT_EQ(turns, 0);
}

}  // namespace
}  // namespace velt::clock
