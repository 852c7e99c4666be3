// UTF-8 (the component's own texts) to and from UTF-16 (Windows' and COM's), in os_windows.cpp.
#pragma once

#include <string>
#include <string_view>

namespace velt::scripted {

// Invalid sequences become U+FFFD in both directions.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace velt::scripted
