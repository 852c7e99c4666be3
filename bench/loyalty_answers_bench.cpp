// Loyalty answers read into their result map: time and peak heap for answers
// that grow in size at a fixed depth, and in depth at a fixed size. Both must
// grow in a straight line; an answer deeper than the walk allows must cost
// no more than reading up to the limit.
//
// Peak heap is counted by this program's own operator new: the largest
// amount of C++ heap in use at once during one reading, above what was in use
// before it (the answer text itself is not counted). Expat's own buffers,
// taken with malloc, are not included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "especiales/cso/result_map.h"

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

// Each block carries its size in front of it, at the strictest alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t n) {
  void* block = std::malloc(n + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = n;
  const std::size_t now = g_in_use.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  g_in_use.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

namespace {

// An answer of about `bytes` whose result nests `depth` record-like levels:
// each level holds a value, filler leaves and the next level, the shape
// whose every level the walk turns into a map.
std::string Answer(std::size_t bytes, int depth) {
  const std::size_t per_level = bytes / static_cast<std::size_t>(depth);
  const std::string leaf = "<f>" + std::string(54, 'x') + "</f>";  // 64 bytes
  const std::size_t leaves = std::max<std::size_t>(1, per_level / leaf.size());
  std::string result = "<R>";
  for (int i = 0; i < depth; ++i) {
    result += "<v>" + std::to_string(i) + "</v>";
    for (std::size_t k = 0; k < leaves; ++k) result += leaf;
    result += "<L>";
  }
  result += "<v>end</v><w>w</w>";
  for (int i = 0; i < depth; ++i) result += "</L>";
  result += "</R>";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<OpResponse xmlns=\"http://tempuri.org/\">" +
         result + "</OpResponse></soap:Body></soap:Envelope>";
}

void Read(benchmark::State& state, const std::string& answer, const velt::cso::WalkLimits& limits) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = g_in_use.load();
    g_peak.store(before);
    {
      const velt::Value map = velt::cso::XmlToMapRows(answer, velt::cso::Leaves::kRaw, limits);
      benchmark::DoNotOptimize(map);
    }
    peak = std::max(peak, g_peak.load() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_KiB"] = static_cast<double>(answer.size()) / 1024;
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024 * 1024);
}

// 256 KiB to 1 MiB at 200 levels, inside the default limits.
void BM_ResultMapBySize(benchmark::State& state) {
  const std::string answer = Answer(static_cast<std::size_t>(state.range(0)) * 1024, 200);
  Read(state, answer, {});
}
BENCHMARK(BM_ResultMapBySize)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// 1 MiB at 250 to 1,000 levels, the depth limit lifted so that every level
// is read and walked.
void BM_ResultMapByDepth(benchmark::State& state) {
  const std::string answer = Answer(1024 * 1024, static_cast<int>(state.range(0)));
  velt::cso::WalkLimits limits;
  limits.max_depth = 1'000'000;
  Read(state, answer, limits);
}
BENCHMARK(BM_ResultMapByDepth)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// 1 MiB at 1,000 levels under the default limits: refused at level 257.
void BM_ResultMapRefusedDepth(benchmark::State& state) {
  const std::string answer = Answer(1024 * 1024, 1000);
  Read(state, answer, {});
}
BENCHMARK(BM_ResultMapRefusedDepth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
