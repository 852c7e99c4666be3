#include "especiales/cso/result_map.h"

#include <utility>

#include "pkg/logger/logger.h"

namespace velt::cso {

std::string envelope_result(std::string_view answer) {
  const xml::Document doc = xml::parse(answer);
  if (!doc.has_root || doc.root.name.local != "Envelope") return {};
  std::string result;
  for (const xml::Node& body : doc.root.children) {
    if (body.name.local != "Body") continue;
    for (const xml::Node& response : body.children) {
      // An element still open when the answer broke off has no inner XML yet;
      // "xmlns" is a declared member of Body of its own, not a response.
      if (response.complete && response.name.local != "xmlns") result = response.content;
    }
  }
  return result;
}

namespace {

// After an error the walk reads the children that the result element
// completed; the one the text broke off inside is dropped, as if never started.
void drop_incomplete_children(xml::Node& node) {
  std::erase_if(node.children, [](const xml::Node& c) { return !c.complete; });
}

}  // namespace

Value XmlToMapRows(std::string_view answer) {
  const std::string result = envelope_result(answer);
  // Text ahead of the result's first element is not part of it.
  const size_t first_markup = result.find('<');
  const std::string_view markup = first_markup == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(result).substr(first_markup);
  xml::Document doc = xml::parse(markup);
  if (!doc.ok()) {
    log::line("Error al convertir estructura map rows: " + doc.error);
    drop_incomplete_children(doc.root);
  }
  return forNodes(doc.root);
}

Value forNodes(const xml::Node& node) {
  Object map;
  Array shared;
  for (const xml::Node& child : node.children) {
    map.set(child.name.local, Value(child.content));
    if (child.children.size() > 1) {
      shared.push_back(forNodes(child));
      if (shared.size() == 1) {
        map.set(child.name.local, shared.front());
      } else {
        map.set(child.name.local, Value(shared));
      }
    }
  }
  return Value(std::move(map));
}

}  // namespace velt::cso
