// Rows decoding of component answers, beside expat's own bare parse of the
// same text: the decoder's cost over the parse is what we control.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "app/veltx/rows.h"
#include "pkg/json/writer.h"

namespace {

// An answer shaped like an article list: one element per row, values as
// attributes (texts, numbers with a point, booleans).
std::string rows_answer(int rows) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Arts>";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    text += "<Art numart=\"A" + n + "\" desc=\"Paracetamol 500 mg caja con " + n +
            " tabletas\" existencia=\"" + n + ".50\" precio=\"123.45\" activo=\"true\" linea=\"" +
            std::to_string(i % 40) + "\"/>\n";
  }
  text += "</Arts>";
  return text;
}

constexpr int kBigRows = 9000;

const std::string& big_answer() {
  static const std::string text = rows_answer(kBigRows);
  return text;
}

// Throughput in bytes of XML, and the document's size and rows as counters,
// which bench/rows_throughput.sh writes beside each figure.
void report_document(benchmark::State& state, const std::string& text, int rows) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["rows"] = rows;
}

// expat with no handlers, a fresh parser for each document: what the rows
// decoder is measured against.
void expat_bare_parse(benchmark::State& state, const std::string& text, int rows) {
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    benchmark::DoNotOptimize(XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE));
    XML_ParserFree(p);
  }
  report_document(state, text, rows);
}

void BM_ExpatBareParse(benchmark::State& state) {
  expat_bare_parse(state, big_answer(), kBigRows);
}
BENCHMARK(BM_ExpatBareParse);

void BM_Rows20ExpatBareParse(benchmark::State& state) {
  expat_bare_parse(state, rows_answer(20), 20);
}
BENCHMARK(BM_Rows20ExpatBareParse);

// The floor of any decoder that looks at attributes: expat hands every start
// tag's attributes to a handler that does nothing with them.
void BM_ExpatEmptyStartHandler(benchmark::State& state) {
  const std::string& text = big_answer();
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetStartElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {});
    benchmark::DoNotOptimize(XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE));
    XML_ParserFree(p);
  }
  report_document(state, text, kBigRows);
}
BENCHMARK(BM_ExpatEmptyStartHandler);

void BM_RowsDecodeAndWriteJson(benchmark::State& state) {
  const std::string& text = big_answer();
  for (auto _ : state) {
    const velt::Value rows = velt::veltx::XmlToMapRows(text);
    benchmark::DoNotOptimize(velt::json::write(rows));
  }
  report_document(state, text, kBigRows);
}
BENCHMARK(BM_RowsDecodeAndWriteJson);

// The same with the JSON text written into a buffer kept across answers, as
// a connection that reuses its body buffer would.
void BM_RowsDecodeAndWriteJsonReusedBuffer(benchmark::State& state) {
  const std::string& text = big_answer();
  std::string out;
  for (auto _ : state) {
    const velt::Value rows = velt::veltx::XmlToMapRows(text);
    out.clear();
    velt::json::write(out, rows);
    benchmark::DoNotOptimize(out.data());
  }
  report_document(state, text, kBigRows);
}
BENCHMARK(BM_RowsDecodeAndWriteJsonReusedBuffer);

// What a route's answer takes now: the rows read (by the subset reader
// when the text is of its shapes) and written as JSON text while they are
// read, no value tree between.
void time_rows_as_json(benchmark::State& state, const std::string& text, int rows) {
  for (auto _ : state) benchmark::DoNotOptimize(velt::veltx::rows_as_json(text));
  report_document(state, text, rows);
}

void BM_RowsAsJson(benchmark::State& state) {
  time_rows_as_json(state, big_answer(), kBigRows);
}
BENCHMARK(BM_RowsAsJson);

void BM_Rows20AsJson(benchmark::State& state) {
  time_rows_as_json(state, rows_answer(20), 20);
}
BENCHMARK(BM_Rows20AsJson);

void BM_RowsDecodeOnly(benchmark::State& state) {
  const std::string& text = big_answer();
  for (auto _ : state) benchmark::DoNotOptimize(velt::veltx::XmlToMapRows(text));
  report_document(state, text, kBigRows);
}
BENCHMARK(BM_RowsDecodeOnly);

void BM_Rows20DecodeAndWriteJson(benchmark::State& state) {
  const std::string text = rows_answer(20);
  for (auto _ : state) {
    const velt::Value rows = velt::veltx::XmlToMapRows(text);
    benchmark::DoNotOptimize(velt::json::write(rows));
  }
  report_document(state, text, 20);
}
BENCHMARK(BM_Rows20DecodeAndWriteJson);

// expat alone on the same 20 rows, one parser reset for each answer as the
// server's threads keep theirs: the floor under the line above.
void BM_Rows20ExpatReusedParser(benchmark::State& state) {
  const std::string text = rows_answer(20);
  XML_Parser p = XML_ParserCreate("UTF-8");
  for (auto _ : state) {
    XML_ParserReset(p, "UTF-8");
    XML_SetHashSalt(p, 0x5eed);
    XML_SetStartElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {});
    benchmark::DoNotOptimize(XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE));
  }
  XML_ParserFree(p);
  report_document(state, text, 20);
}
BENCHMARK(BM_Rows20ExpatReusedParser);

}  // namespace

BENCHMARK_MAIN();
