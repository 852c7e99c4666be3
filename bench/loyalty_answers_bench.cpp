// Loyalty answers read into their result map: time and peak heap for answers
// that grow in size at a fixed depth, and in depth at a fixed size. Both must
// grow in a straight line; an answer deeper than the walk allows must cost
// no more than reading up to the limit. Then the whole reading of an
// exchange's answer as the routes do it (the check that it is a SOAP
// response, then its result map or its typed record) for answers of N bytes
// in the shapes a service can send: its peak must stay under about 10 N.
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

#include "especiales/cso/clientes.h"
#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"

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

// --- an exchange's answer, read as the routes read it

enum Shape : int64_t {
  kRecords,  // purchases of nine fields, about 400 bytes each
  kDense,    // record-like elements of two one-letter leaves, 23 bytes each
  kNames,    // leaves of distinct names side by side, about 15 bytes each
  kOneText,  // one text of the whole size
};

std::string Rows(Shape shape, size_t bytes) {
  std::string rows;
  rows.reserve(bytes + 512);
  for (size_t i = 0; rows.size() < bytes; ++i) {
    switch (shape) {
      case kRecords:
        rows +=
            "<DetalleCompras><Fecha>2024-05-01T10:00:00</Fecha><Farmacia>FARMACIA CENTRO 001"
            "</Farmacia><Codigo>7502000000019</Codigo><Presentacion>CAJA CON 30 TABLETAS DE 500 "
            "MG</Presentacion><PiezasCompradas>2</PiezasCompradas><ObsequiosEntregados>0"
            "</ObsequiosEntregados><PiezasAcumuladas>14</PiezasAcumuladas><Obsequios>1</Obsequios>"
            "<Descripcion>PARACETAMOL</Descripcion></DetalleCompras>";
        break;
      case kDense:
        rows += "<r><a>1</a><b>2</b></r>";
        break;
      case kNames:
        rows += "<n" + std::to_string(i) + ">x</n" + std::to_string(i) + ">";
        break;
      case kOneText:
        rows = "<Texto>" + std::string(bytes, 'x') + "</Texto>";
        break;
    }
  }
  return rows;
}

std::string Envelope(const std::string& operation, const std::string& result) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
         operation + "Response xmlns=\"http://tempuri.org/\"><" + operation + "Result>" + result +
         "</" + operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

void ReadExchange(benchmark::State& state, const std::string& answer,
                  bool (*read)(const std::string&)) {
  std::size_t peak = 0;
  bool refused = false;
  for (auto _ : state) {
    const std::size_t before = g_in_use.load();
    g_peak.store(before);
    refused = !read(answer);
    peak = std::max(peak, g_peak.load() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_KiB"] = static_cast<double>(answer.size()) / 1024;
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024 * 1024);
  // With the answer itself, which the exchange holds while it is read.
  state.counters["peak_per_byte"] =
      static_cast<double>(peak + answer.size()) / static_cast<double>(answer.size());
  state.counters["refused"] = refused ? 1 : 0;
}

bool ReadMap(const std::string& answer) {
  if (!velt::cso::require_response(answer)) return false;
  const velt::Result<velt::Value> map = velt::cso::result_map(answer);
  benchmark::DoNotOptimize(map);
  return map.ok();
}

bool ReadStatement(const std::string& answer) {
  if (!velt::cso::require_response(answer)) return false;
  const auto statement =
      velt::cso::read_typed_answer<velt::cso::GetStatementPatientProductsResult>(answer);
  benchmark::DoNotOptimize(statement);
  return statement.ok();
}

// The card, patient and promotion routes: the result map, texts decoded.
void BM_ExchangeResultMap(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  const std::string answer = Envelope(
      "GetInfoPatient", "<HuboError>false</HuboError><MensajeError/><Paciente>" +
                            Rows(shape, static_cast<size_t>(state.range(1))) + "</Paciente>");
  ReadExchange(state, answer, ReadMap);
}
// The statement route: the typed record.
void BM_ExchangeStatement(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  const std::string answer =
      Envelope("GetStatementPatientProducts",
               "<HayDetalles>true</HayDetalles><Mensaje/><IsError>false</IsError><Detalles>" +
                   Rows(shape, static_cast<size_t>(state.range(1))) + "</Detalles>");
  ReadExchange(state, answer, ReadStatement);
}
void ExchangeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "bytes"});
  for (int64_t shape : {kRecords, kDense, kNames, kOneText}) {
    for (int64_t bytes : {256 * 1024, 3'000'000, 4 * 1024 * 1024}) b->Args({shape, bytes});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ExchangeResultMap)->Apply(ExchangeArgs);
BENCHMARK(BM_ExchangeStatement)->Apply(ExchangeArgs);

}  // namespace

BENCHMARK_MAIN();
