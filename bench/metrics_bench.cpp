// What recording a request's metrics costs on its way: the counter of its
// route, method and status, the histogram of its time, and the clock reads
// around it, as the server does them for every request and every component
// call. Compared with the 25-110 µs of CPU a request takes end to end, this
// is the whole cost of metrics on the hot path.
#include <benchmark/benchmark.h>

#include <chrono>

#include "pkg/metrics/metrics.h"

namespace {

velt::metrics::Registry& bench_registry() {
  static velt::metrics::Registry registry;
  return registry;
}

// A request's record when the connection asks for the same route as before:
// the counter and histogram are at hand, only the clock and two atomic adds.
void BM_RecordRequestSameRoute(benchmark::State& state) {
  auto& requests = bench_registry().counter("bench_requests_total", "h", {"route", "status"});
  auto& durations = bench_registry().histogram("bench_duration_seconds", "h", {"route"});
  velt::metrics::Counter& counter = requests.with({"/api/v4/auth/verify", "200"});
  velt::metrics::Histogram& histogram = durations.with({"/api/v4/auth/verify"});
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    counter.add();
    histogram.observe(velt::metrics::since(start));
  }
}
BENCHMARK(BM_RecordRequestSameRoute)->ThreadRange(1, 2);

// A request whose route, method or status differs from the connection's
// last one: its labelled counter and histogram are looked up first.
void BM_RecordRequestLookedUp(benchmark::State& state) {
  auto& requests = bench_registry().counter("bench_requests_total", "h", {"route", "status"});
  auto& durations = bench_registry().histogram("bench_duration_seconds", "h", {"route"});
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    requests.with({"/api/v4/inventario/articulos", "200"}).add();
    durations.with({"/api/v4/inventario/articulos"}).observe(velt::metrics::since(start));
  }
}
BENCHMARK(BM_RecordRequestLookedUp)->ThreadRange(1, 2);

// A scrape of a registry holding those families, for the admin listener.
void BM_Scrape(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench_registry().scrape());
}
BENCHMARK(BM_Scrape);

}  // namespace

BENCHMARK_MAIN();
