// The records the server sends as parameters: one root element whose child
// elements carry the fields as text, lists as repeated elements.
#pragma once

#include <string_view>

#include "component_support/xml_read.h"

namespace demo_erp {

// Parses a parameter record. Refuses text that is not well-formed XML, and any
// document type declaration: entities other than the predefined ones are
// never expanded.
component_support::XmlElement parse_record(std::string_view xml, std::string_view expected_root);

}  // namespace demo_erp
