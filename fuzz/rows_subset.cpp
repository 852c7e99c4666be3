// The fast reader of the component's rows answers against expat, on the same
// bytes. The fast reader may give a text up at any point (expat then reads
// it), but a text it reads whole must be one the strict pass accepts, with
// the very same rows: the same attributes, as written and as decoded, in the
// same order. And the rows written straight as JSON must be byte for byte
// what the JSON writer makes of the rows as values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/veltx/rows.h"
#include "check.h"
#include "pkg/json/writer.h"
#include "pkg/xml/rows_subset.h"
#include "pkg/xml/strict_parser.h"

namespace {

using velt::fuzz::check;
using Row = std::vector<std::pair<std::string, std::string>>;

struct FastRows : velt::xml::RowEvents {
  void on_row(std::span<const velt::xml::RowAttribute> attributes) override {
    Row& row = rows.emplace_back();
    for (const auto& a : attributes) row.emplace_back(a.name, a.value);
  }
  std::vector<Row> rows;
};

struct ExpatRows : velt::xml::ElementEvents {
  void on_start(const char*, const char** atts, size_t) override {
    if (depth++ != 1) return;
    Row& row = rows.emplace_back();
    for (const char** a = atts; a[0]; a += 2) row.emplace_back(a[0], a[1]);
  }
  void on_end(size_t) override { --depth; }
  int depth = 0;
  std::vector<Row> rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FastRows fast;
  if (velt::xml::read_rows_subset(text, fast) == velt::xml::SubsetRead::kRead) {
    ExpatRows strict;
    check(velt::xml::parse_first_element(text, strict).ok(),
          "the fast reader read a text the strict pass refuses");
    check(fast.rows == strict.rows, "the fast reader and expat read different rows");
  }
  check(velt::json::write(velt::veltx::rows_as_json(text)) ==
            velt::json::write(velt::veltx::XmlToMapRows(text)),
        "the rows written straight as JSON differ from the rows as values");
  return 0;
}
