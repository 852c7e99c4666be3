// Appending on Windows: the file is opened with append-only access, so every write lands at the
// end whoever else writes, and shared for deleting, so that the log's rotation can rename it
// while it is open. The handle lives in a C runtime descriptor, the form the class keeps.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/append_file.h"
#include "platform/win_text.h"

namespace velt::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Volume and file number: what makes a file the same file under any name.
bool identity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info) != 0;
}

std::string failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + win::last_error_text();
}

}  // namespace

AppendFile::~AppendFile() {
  close();
}

void AppendFile::close() {
  if (fd_ >= 0) ::_close(fd_);  // closes the handle too
  fd_ = -1;
}

bool AppendFile::open(const std::string& path, std::string& error) {
  close();
  const HANDLE file =
      ::CreateFileW(win::widen(path).c_str(), FILE_GENERIC_READ | FILE_APPEND_DATA, kShareAll,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = failure("open", path);
    return false;
  }
  fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd_ < 0) {
    ::CloseHandle(file);
    error = "open " + path + ": no file descriptor left";
    return false;
  }
  return true;
}

bool AppendFile::append(std::string_view bytes) {
  if (fd_ < 0) return false;
  const HANDLE file = handle_of(fd_);
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    // The offset that means "the end of the file", besides the handle's append-only access.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, &at_end) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::uint64_t AppendFile::size() const {
  LARGE_INTEGER size{};
  if (fd_ < 0 || !::GetFileSizeEx(handle_of(fd_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::is_at(const std::string& path) const {
  BY_HANDLE_FILE_INFORMATION open_file{};
  if (fd_ < 0 || !identity(handle_of(fd_), open_file)) return false;
  const HANDLE named_file =
      ::CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION named{};
  const bool found = identity(named_file, named);
  if (named_file != INVALID_HANDLE_VALUE) ::CloseHandle(named_file);
  // Wine gives a volume number of 0 for a file renamed while open: an unknown volume is taken
  // as the same one, the file number alone then telling the files apart.
  const bool same_volume = open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber ||
                           open_file.dwVolumeSerialNumber == 0;
  return found && same_volume && open_file.nFileIndexHigh == named.nFileIndexHigh &&
         open_file.nFileIndexLow == named.nFileIndexLow;
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
  if (::MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  error = "rename " + from + " " + to + ": " + win::last_error_text();
  return false;
}

bool ensure_file_exists(const std::string& path, std::string& error) {
  const std::wstring wide = win::widen(path);
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD why = ::GetLastError();
  // Only a clear "does not exist" creates it (a missing folder on the way included).
  if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) return true;
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = failure("open", path);
    return false;
  }
  ::CloseHandle(file);
  return true;
}

}  // namespace velt::platform
