// Reading files and resolving paths, for answering files from a folder. Paths
// use '/' between elements (the Windows form accepts it as well).
#pragma once

#include <cstdint>
#include <string>

namespace velt::platform {

// How a file operation ended, in the terms an answer needs.
enum class FileStatus {
  kOk,
  kMissing,    // no such file, a path element is not a folder, or a name too long
  kFolder,     // the path names a folder, not a file
  kNotFile,    // the path names something else that is not a plain file (a FIFO, a device)
  kForbidden,  // the process may not read it (or search a folder on the way)
  kTooLarge,   // larger than the caller's limit
  kOther,      // anything else: a loop of links, I/O
};

struct FileContent {
  std::string bytes;
  int64_t modified_unix = 0;  // whole seconds since 1970-01-01 UTC, rounded down
};

class Files {
 public:
  virtual ~Files() = default;
  // Reads a whole plain file of at most max_bytes, following links. Only a
  // plain file is opened at all: opening a FIFO would wait for a writer, and
  // opening a device may do something.
  virtual FileStatus read(const std::string& path, uint64_t max_bytes, FileContent& out) const = 0;
  // The absolute path with every link, "." and ".." resolved; every element
  // must exist.
  virtual FileStatus real_path(const std::string& path, std::string& out) const = 0;
  // Whether the path itself (not what it points to) is a symbolic link.
  virtual bool is_link(const std::string& path) const = 0;
};

// The machine's own file system.
const Files& local_files();

}  // namespace velt::platform
