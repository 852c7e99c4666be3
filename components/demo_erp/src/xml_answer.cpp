#include "xml_answer.h"

#include "component_support/xml_escape.h"

namespace demo_erp {

std::string rows_to_xml(const std::vector<Row>& rows) {
  std::string xml = "<rows>";
  for (const Row& row : rows) {
    xml += "<row";
    for (const auto& [name, value] : row) {
      xml += ' ';
      xml += name;
      xml += "=\"";
      xml += component_support::escape_xml(value);
      xml += '"';
    }
    xml += "/>";
  }
  xml += "</rows>";
  return xml;
}

}  // namespace demo_erp
