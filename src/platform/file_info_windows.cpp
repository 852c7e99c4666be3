// Reading files and resolving paths on Windows. Paths may use '/' or '\'; resolved paths are
// given with '/', the separator the callers compare with.
#include <windows.h>

#include <string>

#include "platform/file_info.h"
#include "platform/win_text.h"

namespace velt::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;  // 1970-01-01, 100 ns units

FileStatus from_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:  // a file where a folder was expected on the way
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
      return FileStatus::kMissing;
    case ERROR_ACCESS_DENIED:
      return FileStatus::kForbidden;
    default:
      return FileStatus::kOther;
  }
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens what the path names, following links; folders open too (backup semantics), so that
// the caller can tell them from files.
HANDLE open_existing(const std::string& path, DWORD access) {
  return ::CreateFileW(win::widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::int64_t unix_seconds(const FILETIME& time) {
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  const std::int64_t since_epoch = ticks - kFileTimeUnixEpoch;
  // Whole seconds rounded down, also before 1970.
  return since_epoch >= 0 ? since_epoch / 10'000'000 : -((-since_epoch + 9'999'999) / 10'000'000);
}

class WindowsFiles final : public Files {
 public:
  FileStatus read(const std::string& path, uint64_t max_bytes, FileContent& out) const override {
    const Handle file(open_existing(path, GENERIC_READ));
    if (!file.valid()) return from_error(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return from_error(::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileStatus::kFolder;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileStatus::kNotFile;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return FileStatus::kTooLarge;
    out.modified_unix = unix_seconds(info.ftLastWriteTime);
    out.bytes.clear();
    out.bytes.reserve(static_cast<size_t>(size));
    // Read to the end rather than to the size seen above: the file may grow or shrink
    // meanwhile, and the answer must match what was read.
    char buffer[64 * 1024];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
        return from_error(::GetLastError());
      }
      if (n == 0) break;
      if (out.bytes.size() + n > max_bytes) return FileStatus::kTooLarge;
      out.bytes.append(buffer, n);
    }
    return FileStatus::kOk;
  }

  FileStatus real_path(const std::string& path, std::string& out) const override {
    const Handle file(open_existing(path, FILE_READ_ATTRIBUTES));
    if (!file.valid()) return from_error(::GetLastError());
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return from_error(::GetLastError());
      if (n < buffer.size()) {
        buffer.resize(n);
        break;
      }
      buffer.resize(n + 1);  // n is the size needed, its NUL included
    }
    // "\\?\C:\x" → "C:/x"; "\\?\UNC\server\share\x" → "//server/share/x".
    std::wstring_view name = buffer;
    if (name.starts_with(L"\\\\?\\UNC\\")) {
      out = "\\\\" + win::narrow(name.substr(8));
    } else if (name.starts_with(L"\\\\?\\")) {
      out = win::narrow(name.substr(4));
    } else {
      out = win::narrow(name);
    }
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    return FileStatus::kOk;
  }

  bool is_link(const std::string& path) const override {
    // Symbolic links and junctions alike: both lead elsewhere.
    const DWORD attributes = ::GetFileAttributesW(win::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
};

}  // namespace

const Files& local_files() {
  static const WindowsFiles files;
  return files;
}

}  // namespace velt::platform
