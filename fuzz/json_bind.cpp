// A request body bound to the sales note record (texts, single-precision
// numbers, a list of line records, a nested record holding an optional list)
// and carried on as the server carries it: checked, written back as JSON and
// written as the XML the component receives.
//
// Properties checked besides the sanitizers':
// - a bound note, written as JSON, binds again to the same note (when every
//   number in it is finite: JSON has no spelling for the rest);
// - the note's XML is well-formed, and reading it back as a note writes the
//   same XML.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "pkg/json/bind.h"
#include "pkg/json/to_value.h"
#include "pkg/json/value.h"
#include "pkg/json/writer.h"
#include "pkg/xml/node.h"
#include "pkg/xml/xml_reader.h"
#include "pkg/xml/xml_writer.h"
#include "ventas/notas/notas.h"

namespace {

using velt::fuzz::check;
using velt::notas::Nota;

bool all_finite(const velt::Value& v) {
  if (const auto* f = std::get_if<float>(&v.v)) return std::isfinite(*f);
  if (const auto* d = std::get_if<double>(&v.v)) return std::isfinite(*d);
  if (const auto* a = v.as_array()) {
    for (const auto& item : *a) {
      if (!all_finite(item)) return false;
    }
  }
  if (const auto* o = v.as_object()) {
    for (const auto& [key, member] : o->members()) {
      if (!all_finite(member)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Nota nota;
  if (!velt::json::bind_text(body, nota)) return 0;
  (void)velt::notas::validate(nota);

  const velt::Value value = velt::json::to_value(nota);
  const std::string once = velt::json::write(value);
  Nota again;
  const velt::Result<void> rebound = velt::json::bind_text(once, again);
  check(rebound.ok(), "a written note does not bind back");
  // Compared as values: "-0" reads back as the integer zero, and a zero's
  // sign changes no amount.
  if (all_finite(value)) {
    check(velt::json::to_value(again) == value, "a written note binds back to a different note");
  }

  const velt::Result<std::string> xml = velt::xml::to_xml(nota);
  check(xml.ok(), "a note has no XML form");
  const velt::xml::Document doc = velt::xml::parse(xml.value());
  check(doc.ok(), "a note's XML is not well-formed");
  const Nota read = velt::xml::read_xml<Nota>(xml.value());
  check(velt::xml::to_xml(read).value() == xml.value(),
        "a note's XML reads back as a different note");
  return 0;
}
