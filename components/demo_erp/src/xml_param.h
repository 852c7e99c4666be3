// The records the server sends as parameters: one root element whose child
// elements carry the fields as text, lists as repeated elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace demo_erp {

struct XmlElement {
  std::string name;
  std::string text;
  std::vector<XmlElement> children;

  // Text of the first child of that name; empty when there is none.
  std::string Field(std::string_view child_name) const;
  const XmlElement* Child(std::string_view child_name) const;
  std::vector<const XmlElement*> Children(std::string_view child_name) const;
};

// Parses a parameter record. Refuses text that is not well-formed XML, and any
// document type declaration: entities other than the predefined ones are
// never expanded.
XmlElement ParseRecord(std::string_view xml, std::string_view expected_root);

}  // namespace demo_erp
