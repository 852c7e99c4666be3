#include <windows.h>

#include <string>

#include "platform/process.h"
#include "platform/win_text.h"

namespace velt::platform {

std::string executable_path(std::string& error) {
  // The path may be longer than MAX_PATH; the buffer grows until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      error = win::last_error_text();
      return {};
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return win::narrow(buffer);
    }
    if (buffer.size() >= 32768) {  // the longest path Windows has
      error = win::error_text(ERROR_INSUFFICIENT_BUFFER);
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string parent_folder(const std::string& path) {
  const auto pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return {};
  if (pos == 0) return std::string(1, path[0]);
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\x" → "C:\"
  return path.substr(0, pos);
}

}  // namespace velt::platform
