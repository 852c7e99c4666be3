// Reading SOAP requests into a small element tree (namespaces resolved) and
// writing answers as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo_peers {

struct XmlElement {
  std::string ns;    // namespace URI, empty when none
  std::string name;  // local name
  std::string text;  // character data directly inside this element
  std::vector<XmlElement> children;

  // The first child of that exact local name, or null.
  const XmlElement* Child(std::string_view local) const;
  std::vector<const XmlElement*> Children(std::string_view local) const;
  // The text of the first child of that name; empty when there is none.
  std::string Field(std::string_view local) const;
};

struct XmlParse {
  std::optional<XmlElement> root;
  std::string error;  // set when root is empty
};

// Parses a whole document. Documents with a DOCTYPE are refused: a SOAP
// message never carries one, and refusing it keeps entity expansion out.
XmlParse ParseXml(std::string_view document);

// Text escaped for element content and attribute values.
std::string XmlEscape(std::string_view text);

// <name>escaped value</name>, or <name /> for an empty value.
std::string XmlField(std::string_view name, std::string_view value);
// <name>children</name> with markup that is already written.
std::string XmlWrap(std::string_view name, std::string_view inner_markup);

}  // namespace demo_peers
