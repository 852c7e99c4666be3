// Text written into XML by the components: element content and attribute
// values alike.
#pragma once

#include <string>
#include <string_view>

namespace component_support {

// Escapes the five markup characters; tab, line feed and carriage return
// become character references, so that an attribute keeps them and a carriage
// return survives line-end normalisation; other control characters, which
// XML 1.0 does not allow at all, become U+FFFD.
std::string escape_xml(std::string_view text);

}  // namespace component_support
