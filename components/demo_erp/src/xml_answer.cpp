#include "xml_answer.h"

namespace demo_erp {

std::string EscapeAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Attribute value normalisation would turn these into blanks.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string RowsToXml(const std::vector<Row>& rows) {
  std::string xml = "<rows>";
  for (const Row& row : rows) {
    xml += "<row";
    for (const auto& [name, value] : row) {
      xml += ' ';
      xml += name;
      xml += "=\"";
      xml += EscapeAttribute(value);
      xml += '"';
    }
    xml += "/>";
  }
  xml += "</rows>";
  return xml;
}

}  // namespace demo_erp
