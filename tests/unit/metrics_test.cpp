// The metrics registry: the exposition text a scraper reads, the buckets a
// duration lands in, and exact counts while many threads record and add
// label values at once.
#include "pkg/metrics/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velt::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(Metrics, TheScrapeIsTheTextExpositionFormat) {
  Registry r;
  constexpr double kBounds[] = {0.0005, 0.5};
  auto& requests =
      r.counter("t_requests_total", "Requests answered.\nBy route \\ status.", {"route", "status"});
  requests.with({"/b/:id", "200"}).add(2);
  requests.with({"/a", "404"}).add();
  // A value a client could shape: quotes, a backslash and a line break stay
  // inside the label.
  requests.with({"say \"hi\"\\\n", "200"}).add();
  auto& took = r.histogram("t_duration_seconds", "Time taken.", {"route"}, kBounds);
  took.with({"/a"}).observe(std::chrono::microseconds(500));  // on the bound: its bucket
  took.with({"/a"}).observe(milliseconds(2));
  took.with({"/a"}).observe(std::chrono::seconds(3));
  auto collector = r.add_collector([](Exposition& out) {
    out.family("t_open", "Open now.", "gauge");
    out.sample("t_open", {}, 2.5);
  });
  EXPECT_EQ(r.scrape(),
            "# HELP t_requests_total Requests answered.\\nBy route \\\\ status.\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total{route=\"/a\",status=\"404\"} 1\n"
            "t_requests_total{route=\"/b/:id\",status=\"200\"} 2\n"
            "t_requests_total{route=\"say \\\"hi\\\"\\\\\\n\",status=\"200\"} 1\n"
            "# HELP t_duration_seconds Time taken.\n"
            "# TYPE t_duration_seconds histogram\n"
            "t_duration_seconds_bucket{route=\"/a\",le=\"0.0005\"} 1\n"
            "t_duration_seconds_bucket{route=\"/a\",le=\"0.5\"} 2\n"
            "t_duration_seconds_bucket{route=\"/a\",le=\"+Inf\"} 3\n"
            "t_duration_seconds_sum{route=\"/a\"} 3.0025\n"
            "t_duration_seconds_count{route=\"/a\"} 3\n"
            "# HELP t_open Open now.\n"
            "# TYPE t_open gauge\n"
            "t_open 2.5\n");
}

TEST(Metrics, ADurationCountsInTheFirstBucketItDoesNotPass) {
  constexpr double kBounds[] = {0.001, 0.01, 1};
  struct Case {
    nanoseconds duration;
    std::vector<std::uint64_t> cumulative;  // le 0.001, 0.01, 1, +Inf
  };
  for (const Case& c : {
           Case{nanoseconds(-5), {1, 1, 1, 1}},  // a clock that stepped back
           Case{nanoseconds(0), {1, 1, 1, 1}},
           Case{nanoseconds(1'000'000), {1, 1, 1, 1}},
           Case{nanoseconds(1'000'001), {0, 1, 1, 1}},
           Case{nanoseconds(10'000'000), {0, 1, 1, 1}},
           Case{nanoseconds(999'999'999), {0, 0, 1, 1}},
           Case{nanoseconds(1'000'000'001), {0, 0, 0, 1}},
       }) {
    Histogram h(kBounds);
    h.observe(c.duration);
    EXPECT_EQ(h.snapshot().cumulative, c.cumulative) << c.duration.count() << " ns";
  }
}

TEST(Metrics, BadBucketsAndWrongLabelCountsAreFaults) {
  constexpr double kDescending[] = {1, 0.5};
  EXPECT_THROW(Histogram{kDescending}, std::invalid_argument);
  Registry r;
  auto& family = r.counter("t_total", "t", {"a", "b"});
  EXPECT_THROW(family.with({"only one"}), std::logic_error);
  // The same family when asked again in the same shape; a fault in another.
  EXPECT_EQ(&r.counter("t_total", "t", {"a", "b"}), &family);
  EXPECT_THROW(r.counter("t_total", "t", {"a"}), std::logic_error);
  EXPECT_THROW(r.histogram("t_total", "t", {"a", "b"}), std::logic_error);
}

TEST(Metrics, ACollectorWritesOnlyWhileItsHandleLives) {
  Registry r;
  {
    auto collector = r.add_collector([](Exposition& out) {
      out.family("t_up", "Up.", "gauge");
      out.sample("t_up", {}, 1.0);
    });
    Registry::Collector moved = std::move(collector);
    EXPECT_NE(r.scrape().find("t_up 1\n"), std::string::npos);
  }
  EXPECT_EQ(r.scrape(), "");
}

// Threads record into shared children and add new label values while
// others look theirs up: nothing is lost and every child stays where it is.
TEST(Metrics, CountsStayExactWhileManyThreadsRecordAndAddLabels) {
  Registry r;
  auto& counts = r.counter("t_total", "t", {"key"});
  auto& times = r.histogram("t_seconds", "t", {"key"});
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  constexpr int kKeys = 200;  // grows the lookup table several times over
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = std::to_string(i % kKeys);
        counts.with({key}).add();
        counts.with({"shared"}).add();
        times.with({key}).observe(milliseconds(i % 3));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counts.with({"shared"}).value(), std::uint64_t{kThreads} * kRounds);
  for (int k = 0; k < kKeys; ++k) {
    const std::string key = std::to_string(k);
    ASSERT_EQ(counts.with({key}).value(), std::uint64_t{kThreads} * kRounds / kKeys) << key;
    ASSERT_EQ(times.with({key}).snapshot().cumulative.back(),
              std::uint64_t{kThreads} * kRounds / kKeys)
        << key;
  }
}

}  // namespace
}  // namespace velt::metrics
