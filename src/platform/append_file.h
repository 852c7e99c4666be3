// A file opened for appending whole records: every append lands at the end
// of the file, also when other processes append to it at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velt::platform {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens for reading and writing, creating it (mode 0666 before the umask).
  bool open(const std::string& path, std::string& error);
  bool is_open() const { return fd_ >= 0; }
  // Appends all bytes with as few writes as the kernel allows.
  bool append(std::string_view bytes);
  // The size of the open file now (other writers included); 0 when unknown.
  std::uint64_t size() const;
  // True when `path` still names the file open here, that is when nobody
  // renamed or replaced it since it was opened.
  bool is_at(const std::string& path) const;
  void close();

 private:
  int fd_ = -1;
};

// Renames a file, replacing any file of the new name.
bool rename_file(const std::string& from, const std::string& to, std::string& error);

// Creates an empty file (0666) when none exists; false with an error text
// only when creating was needed and failed. Other outcomes of the existence
// test leave everything as it is.
bool ensure_file_exists(const std::string& path, std::string& error);

}  // namespace velt::platform
