// XML read strictly into the element tree and into a declared record: the
// sales note, as the loyalty step reads back the note text the component
// was given (texts, single-precision numbers, a list of line records, a
// nested record holding an optional list).
//
// Properties checked besides the sanitizers':
// - an element read whole keeps its raw inner XML exactly as the input
//   holds it;
// - the note read from any text has an XML form that is well-formed, and
//   reading that back gives a note with the very same XML form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "pkg/xml/node.h"
#include "pkg/xml/xml_reader.h"
#include "pkg/xml/xml_writer.h"
#include "ventas/notas/notas.h"

namespace {

using velt::fuzz::check;
using velt::notas::Nota;

void check_raw_content(const velt::xml::Node& node, std::string_view text) {
  if (node.complete) {
    check(text.find(node.content) != std::string_view::npos,
          "an element's raw inner XML is not in the input");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velt::xml::Document doc = velt::xml::parse(text);
  if (doc.has_root) {
    check_raw_content(doc.root, text);
    for (const velt::xml::Node& child : doc.root.children) check_raw_content(child, text);
  }

  const Nota nota = velt::xml::read_xml<Nota>(text);
  const velt::Result<std::string> xml = velt::xml::to_xml(nota);
  check(xml.ok(), "a note has no XML form");
  check(velt::xml::parse(xml.value()).ok(), "a note's XML is not well-formed");
  check(velt::xml::to_xml(velt::xml::read_xml<Nota>(xml.value())).value() == xml.value(),
        "a note's XML reads back as a different note");
  return 0;
}
