/*
 * Implements the append file with POSIX calls. The descriptor is opened with O_APPEND, so the
 * kernel puts every write at the current end of the file. fstat and stat compare device and inode
 * to tell whether a path still names the open file. The remaining helpers are rename, and a stat
 * followed by a create.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/append_file.h"

namespace velt::platform {

AppendFile::~AppendFile() {
  close();
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint64_t AppendFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool AppendFile::is_at(const std::string& path) const {
  struct stat open_file {};
  struct stat named {};
  // Any failure, including a path that no longer exists, counts as not at the path.
  if (fd_ < 0 || ::fstat(fd_, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = "rename " + from + " " + to + ": " + std::strerror(errno);
  return false;
}

bool AppendFile::open(const std::string& path, std::string& error) {
  // Reopening first closes any descriptor already held, so one object never holds two.
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AppendFile::append(std::string_view bytes) {
  if (fd_ < 0) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      // A write interrupted by a signal before it wrote anything is retried, and a short write
      // continues from the new offset.
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

bool ensure_file_exists(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) return true;  // only a clear "does not exist" creates it
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace velt::platform
