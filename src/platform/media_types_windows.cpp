/*
 * Builds the media-type table by walking the subkeys of HKEY_CLASSES_ROOT in index order. It keeps
 * those named like an extension (a dot and at least one more character) whose "Content Type"
 * string can be read, and writes one "type ext" line for each.
 */
#include <windows.h>

#include <vector>

#include "platform/media_types.h"
#include "platform/win_text.h"

namespace velt::platform {

std::optional<std::string> system_media_types() {
  std::string table;
  std::vector<wchar_t> name(256);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name.data(), &length, nullptr,
                                           nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {  // a longer name than any extension: not one
      continue;
    }
    // Any other failure ends the walk, keeping the lines gathered so far.
    if (status != ERROR_SUCCESS) break;
    // length counts characters without the terminating NUL, so a key named "." alone has length 1
    // and is skipped.
    if (length < 2 || name[0] != L'.') continue;
    wchar_t type[256];
    DWORD bytes = sizeof type;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, name.data(), L"Content Type", RRF_RT_REG_SZ, nullptr,
                       type, &bytes) != ERROR_SUCCESS) {
      continue;
    }
    const std::string media_type = win::narrow(type);
    // The extension is written without its leading dot.
    const std::string extension = win::narrow(std::wstring_view(name.data() + 1, length - 1));
    // A value with blanks or a line break would not be one word of a line.
    if (media_type.empty() || media_type.find_first_of(" \t\r\n#") != std::string::npos ||
        extension.find_first_of(" \t\r\n#") != std::string::npos) {
      continue;
    }
    table += media_type + ' ' + extension + '\n';
  }
  // No usable key at all reads as a system with no table.
  if (table.empty()) return std::nullopt;
  return table;
}

}  // namespace velt::platform
