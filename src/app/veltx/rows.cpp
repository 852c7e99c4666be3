#include "app/veltx/rows.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/logger/logger.h"
#include "pkg/xml/node.h"
#include "pkg/xml/number_text.h"
#include "pkg/xml/strict_parser.h"

namespace velt::veltx {

namespace {

// Builds the rows straight from the parser's events: the children of the
// root are the rows, nothing else is kept, so no tree is built.
class RowCollector : public xml::ElementEvents {
 public:
  void on_start(const char*, const char** atts, size_t) override {
    if (depth_++ != 1) return;
    // Order the attributes by key before building values, so that each row
    // is filled in its final order instead of shifting values into place.
    attrs_.clear();
    for (const char** a = atts; a[0]; a += 2) attrs_.push_back({xml::local_part(a[0]), a[1]});
    // Insertion sort: stable, and rows carry few attributes.
    for (size_t i = 1; i < attrs_.size(); ++i) {
      for (size_t k = i; k > 0 && attrs_[k].key < attrs_[k - 1].key; --k) {
        std::swap(attrs_[k], attrs_[k - 1]);
      }
    }
    Object row;
    auto& members = row.members();
    members.reserve(attrs_.size());
    for (size_t i = 0; i < attrs_.size(); ++i) {
      // Of two attributes with one local name (different prefixes) the later wins.
      if (i + 1 < attrs_.size() && attrs_[i + 1].key == attrs_[i].key) continue;
      members.emplace_back(std::string(attrs_[i].key), AtributoToInterface(attrs_[i].value));
    }
    rows_.emplace_back(std::move(row));
  }
  void on_end(size_t) override { --depth_; }

  Array& rows() { return rows_; }

 private:
  struct Attr {
    std::string_view key;
    const char* value;
  };

  int depth_ = 0;
  std::vector<Attr> attrs_;
  Array rows_;
};

}  // namespace

Value XmlToMapRows(std::string_view text) {
  RowCollector collector;
  if (Result<void> read = xml::parse_first_element(text, collector); !read) {
    log::line("Error al convertir estructura map rows de Veltx: " + read.error().message);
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
