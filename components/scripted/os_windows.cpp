#include "os.h"

#include <windows.h>

#include <limits>
#include <mutex>

#include "utf16_windows.h"

namespace velt::scripted {
namespace {

// Closes a file handle however the function that opened it ends.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

std::wstring to_utf16(std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string script_path() {
  const wchar_t* name = L"VELT_COMPONENT_SCRIPT";
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return {};  // gone or grown since the first look
  value.resize(length);
  return to_utf8(value);
}

std::optional<std::string> read_file(const std::string& path) {
  // Others may replace the script while it is read: share everything.
  const Handle file{CreateFileW(to_utf16(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[16384];
  DWORD got = 0;
  while (ReadFile(file.h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

std::string path_beside(const std::string& beside, const std::string& path) {
  // Absolute: "\\server\share\x", "\x" (the current drive's root) and "C:\x" or "C:x".
  const bool absolute =
      (!path.empty() && is_separator(path[0])) || (path.size() >= 2 && path[1] == ':');
  if (absolute) return path;
  const auto separator = beside.find_last_of("\\/");
  if (separator == std::string::npos) return path;
  return beside.substr(0, separator + 1) + path;
}

void append_line(const std::string& path, std::string_view line) {
  if (path.empty()) return;
  // Append-only access makes every write land whole at the end of the file, whoever else
  // appends at the same time. Wine finds the end and writes in two steps, so that two threads
  // may write at the same place and one line is lost: the threads of this process take turns.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  const Handle file{CreateFileW(to_utf16(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return;
  std::string whole(line);
  whole.push_back('\n');
  DWORD written = 0;
  WriteFile(file.h, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}

}  // namespace velt::scripted
