/*
 * Converts text between the server's UTF-8 and Windows' UTF-16 by calling the system converters
 * twice, first to size and then to fill. It also turns error codes into the system's message, or
 * into a numbered fallback.
 */
#include <windows.h>

#include <climits>

#include "platform/win_text.h"

namespace velt::platform::win {

std::wstring widen(std::string_view utf8) {
  // Empty input, or input too long for the API's int length, gives empty output.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf8.size());
  // With a null buffer the call only counts the UTF-16 units needed; the second call fills exactly
  // that many, with no terminating NUL.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

bool widen_exact(std::string_view utf8, std::wstring& out) {
  out.clear();
  if (utf8.empty()) return true;
  if (utf8.size() > INT_MAX) return false;
  const int length = static_cast<int>(utf8.size());
  // MB_ERR_INVALID_CHARS makes any invalid sequence fail the call with 0 instead of becoming
  // U+FFFD.
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  out.resize(static_cast<size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(),
                               needed) == needed;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int length = static_cast<int>(utf16.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string narrow(const wchar_t* utf16) {
  return utf16 != nullptr ? narrow(std::wstring_view(utf16)) : std::string();
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its pointer through the cast address; LocalFree
  // releases it after conversion.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer != nullptr ? buffer : L"", buffer != nullptr ? length : 0);
  // Trailing line breaks are dropped, so a text ending in \r\n loses both.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.remove_suffix(1);
  }
  std::string out = narrow(text);
  if (buffer != nullptr) ::LocalFree(buffer);
  return out;
}

std::string error_text(unsigned long code) {
  std::string text = system_message(code);
  // Code 1234 with no system text gives "error 1234".
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::string last_error_text() {
  return error_text(::GetLastError());
}

}  // namespace velt::platform::win
