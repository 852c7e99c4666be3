// Text between the server and the Windows API: the server's texts are UTF-8, the system's wide
// (UTF-16) functions take and give UTF-16. Also the system's message for an error code. For the
// Windows files of this folder only.
#pragma once

#include <string>
#include <string_view>

namespace velt::platform::win {

// UTF-8 → UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-8 → UTF-16 where the text must be exact (an address): false when it is
// not well-formed UTF-8.
bool widen_exact(std::string_view utf8, std::wstring& out);
// UTF-16 → UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);
// The same for a NUL-terminated text; null is the empty text.
std::string narrow(const wchar_t* utf16);

// The system's text for a Win32 error or HRESULT, without the trailing line break; empty when
// the system has none.
std::string system_message(unsigned long code);
// The system's text, or "error N" when it has none.
std::string error_text(unsigned long code);
// error_text of the calling thread's last error.
std::string last_error_text();

}  // namespace velt::platform::win
