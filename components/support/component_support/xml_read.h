// Reading the XML the components are handed (the server's parameter records,
// SOAP requests) into a small element tree with expat.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace component_support {

struct XmlElement {
  std::string ns;    // namespace URI; empty when none or when not resolved
  std::string name;  // local name when namespaces are resolved, else as written
  std::string text;  // character data directly inside this element
  std::vector<XmlElement> children;

  // The first child of that name, or null.
  const XmlElement* first_child(std::string_view child_name) const;
  std::vector<const XmlElement*> children_named(std::string_view child_name) const;
  // The text of the first child of that name; empty when there is none.
  std::string Field(std::string_view child_name) const;
};

// How the text is to be read.
struct XmlReading {
  // Splits "prefix:name" into the namespace URI and the local name (a SOAP
  // message); otherwise a name is kept as written (a parameter record).
  bool resolve_namespaces = false;
  // Reads the bytes as UTF-8 whatever the document declares: text handed
  // over in memory is UTF-8, and no declaration makes it anything else.
  // Otherwise the declaration names the encoding, UTF-8 when there is none.
  bool utf8 = false;
};

struct XmlParse {
  std::optional<XmlElement> root;
  // Set when there is no root: the document carried a DOCTYPE, or expat's
  // reason why it is not well-formed.
  bool refused_doctype = false;
  std::string error;
};

// Parses a whole document. A document with a DOCTYPE is refused, which keeps
// entities other than the predefined ones from ever being expanded.
XmlParse parse_xml(std::string_view document, XmlReading reading);

}  // namespace component_support
