// The component parameter of a record with a list of 100 items.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "pkg/record/record.h"
#include "pkg/xml/xml_writer.h"

namespace {

// One item of the list, with a text, a float, a double and an integer field, so that each kind of
// value is written.
struct Renglon {
  std::string Numart;
  std::string Desc;
  float Cantidad = 0;
  double Precio = 0;
  int32_t Linea = 0;
};
// Each VELT_F pairs a member with the lower-case name given beside it.
VELT_RECORD(Renglon, VELT_F(Numart, "numart"), VELT_F(Desc, "desc"), VELT_F(Cantidad, "cantidad"),
            VELT_F(Precio, "precio"), VELT_F(Linea, "linea"));

struct Nota {
  std::string Numalm;
  std::string Cliente;
  std::vector<Renglon> Renglones;
};
VELT_RECORD(Nota, VELT_F(Numalm, "numalm"), VELT_F(Cliente, "cliente"),
            VELT_F(Renglones, "renglones"));

void BM_CompactXmlOf100Items(benchmark::State& state) {
  // The customer name and the item description hold &, <, > and quotes, so the timing includes
  // characters XML must escape.
  Nota nota{"01", "Cliente & Hijos <SA>", {}};
  for (int i = 0; i < 100; ++i) {
    Renglon r{"A", "Paracetamol 500 mg \"caja\"", static_cast<float>(i) + 0.5f, 123.45 * i, i % 40};
    r.Numart += std::to_string(i);
    nota.Renglones.push_back(std::move(r));
  }
  // Every pass writes the same record, so the size of the last text serves for the throughput of
  // all.
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string xml = velt::xml::to_xml(nota).value();
    bytes = xml.size();
    benchmark::DoNotOptimize(xml.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CompactXmlOf100Items);

}  // namespace

BENCHMARK_MAIN();
