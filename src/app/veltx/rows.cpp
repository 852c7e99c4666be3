#include "app/veltx/rows.h"

#include <optional>
#include <string>
#include <utility>

#include "pkg/logger/logger.h"
#include "pkg/xml/number_text.h"
#include "pkg/xml/strict_parser.h"

namespace velt::veltx {

namespace {

std::string_view local_name(const char* qualified) {
  const std::string_view name(qualified);
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return name;
  }
  return name.substr(colon + 1);
}

// Builds the rows straight from the parser's events: the children of the
// root are the rows, nothing else is kept, so no tree is built.
class RowCollector : public xml::ElementEvents {
 public:
  void on_start(const char*, const char** atts, size_t) override {
    if (depth_++ != 1) return;
    Object row;
    size_t n = 0;
    while (atts[2 * n]) ++n;
    row.reserve(n);
    for (const char** a = atts; a[0]; a += 2) {
      row.set(std::string(local_name(a[0])), AtributoToInterface(a[1]));
    }
    rows_.emplace_back(std::move(row));
  }
  void on_end(size_t) override { --depth_; }

  Array& rows() { return rows_; }

 private:
  int depth_ = 0;
  Array rows_;
};

}  // namespace

Value XmlToMapRows(std::string_view text) {
  RowCollector collector;
  if (std::optional<std::string> error = xml::parse_first_element(text, collector)) {
    log::line("Error al convertir estructura map rows de Veltx: " + *error);
    return Value();
  }
  if (collector.rows().empty()) return Value();
  return Value(std::move(collector.rows()));
}

Value AtributoToInterface(std::string_view text) {
  if (text == "true") return Value(true);
  if (text == "false") return Value(false);
  if (text.find('.') != std::string_view::npos) {
    if (std::optional<float> number = xml::read_float32(text)) return Value(*number);
  }
  return Value(text);
}

}  // namespace velt::veltx
