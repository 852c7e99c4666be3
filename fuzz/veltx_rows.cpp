// The component's XML answers decoded into typed JSON rows: the root's
// children are the rows, their attributes the values. The rows decoder reads
// the parser's events directly; the element tree reader reads the very same
// texts into nodes, so the two are held against each other.
//
// Properties checked besides the sanitizers':
// - rows exist exactly when the text reads without error and its root has
//   children, one row per child in document order;
// - a row's keys are its attributes' local names in byte order, each once,
//   the later attribute winning, and each value is typed by its text: "true"
//   and "false" as booleans, a text with a point that reads as a
//   single-precision number as that number, any other as itself;
// - the rows written as JSON read back as JSON.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/veltx/rows.h"
#include "check.h"
#include "pkg/json/bind.h"
#include "pkg/json/value.h"
#include "pkg/json/writer.h"
#include "pkg/xml/node.h"
#include "pkg/xml/number_text.h"
#include "pkg/xml/strict_parser.h"

namespace {

using velt::Value;
using velt::fuzz::check;

bool same_float(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_value(const Value& got, std::string_view text) {
  if (text == "true" || text == "false") {
    const bool* b = std::get_if<bool>(&got.v);
    check(b != nullptr && *b == (text == "true"), "a boolean attribute is not a boolean");
    return;
  }
  if (text.find('.') != std::string_view::npos) {
    if (const std::optional<float> number = velt::xml::read_float32(text)) {
      const float* f = std::get_if<float>(&got.v);
      check(f != nullptr && same_float(*f, *number), "a number attribute is not its number");
      return;
    }
  }
  const std::string* s = got.as_string();
  check(s != nullptr && *s == text, "a text attribute is not its text");
}

void check_row(const Value& row, const velt::xml::Node& child) {
  const velt::Object* object = row.as_object();
  check(object != nullptr, "a row is not an object");
  // What the row should hold: the last value of each local name, by name.
  std::map<std::string_view, std::string_view> expected;
  for (const velt::xml::Attr& attr : child.attrs) expected[attr.name.local] = attr.value;
  check(object->size() == expected.size(), "a row's keys are not its attributes' names");
  auto want = expected.begin();
  for (const auto& [key, value] : object->members()) {
    check(key == want->first, "a row's keys are not its attributes' names in byte order");
    check_value(value, want->second);
    ++want;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Value rows = velt::veltx::XmlToMapRows(text);
  const velt::xml::Document doc = velt::xml::parse(text);
  // The rows decoder builds no tree, so it reads elements nested deeper than
  // the tree reader's bound: past that bound the two are not comparable.
  if (doc.error == velt::xml::too_deep_error(velt::xml::kDefaultMaxDepth)) return 0;
  if (!doc.ok() || doc.root.children.empty()) {
    check(rows.is_null(), "rows from a text that does not read or has no rows");
    return 0;
  }
  const velt::Array* list = rows.as_array();
  check(list != nullptr, "no rows from a text that reads and has rows");
  check(list->size() == doc.root.children.size(), "not one row per child of the root");
  for (size_t i = 0; i < list->size(); ++i) check_row((*list)[i], doc.root.children[i]);
  const std::string json = velt::json::write(rows);
  check(velt::json::parse_first(json).ok(), "rows written as JSON do not read as JSON");
  return 0;
}
