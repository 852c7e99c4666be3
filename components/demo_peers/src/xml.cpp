#include "xml.h"

#include "component_support/xml_escape.h"

namespace demo_peers {

std::string xml_field(std::string_view name, std::string_view value) {
  std::string out = "<";
  out += name;
  if (value.empty()) return out + " />";
  out += '>';
  out += component_support::escape_xml(value);
  out += "</";
  out += name;
  out += '>';
  return out;
}

std::string xml_wrap(std::string_view name, std::string_view inner_markup) {
  std::string out = "<";
  out += name;
  out += '>';
  out += inner_markup;
  out += "</";
  out += name;
  out += '>';
  return out;
}

}  // namespace demo_peers
