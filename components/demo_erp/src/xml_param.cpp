#include "xml_param.h"

#include <string>

#include "refusal.h"

namespace demo_erp {

component_support::XmlElement parse_record(std::string_view xml, std::string_view expected_root) {
  // The record comes over the component ABI as UTF-8 text, and its names
  // carry no namespaces.
  component_support::XmlParse parsed =
      component_support::parse_xml(xml, {.resolve_namespaces = false, .utf8 = true});
  if (!parsed.root) throw Refusal("Parametro XML no valido", parsed.error);
  if (parsed.root->name != expected_root) {
    throw Refusal("Parametro XML no valido", "expected root element " + std::string(expected_root) +
                                                 ", got " + parsed.root->name);
  }
  return std::move(*parsed.root);
}

}  // namespace demo_erp
