// Writing SOAP answers as text; requests are read with the components'
// shared XML reader.
#pragma once

#include <string>
#include <string_view>

namespace demo_peers {

// <name>escaped value</name>, or <name /> for an empty value.
std::string xml_field(std::string_view name, std::string_view value);
// <name>children</name> with markup that is already written.
std::string xml_wrap(std::string_view name, std::string_view inner_markup);

}  // namespace demo_peers
