#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/file_info.h"

namespace velt::platform {
namespace {

FileStatus from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return FileStatus::kMissing;
    case EACCES:
    case EPERM:
      return FileStatus::kForbidden;
    default:
      return FileStatus::kOther;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A plain file is kOk; anything else says what it is instead.
FileStatus kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileStatus::kOk;
  return S_ISDIR(st.st_mode) ? FileStatus::kFolder : FileStatus::kNotFile;
}

class LinuxFiles final : public Files {
 public:
  FileStatus read(const std::string& path, uint64_t max_bytes, FileContent& out) const override {
    // What the path names is looked at before it is opened, so that nothing
    // but a plain file is ever opened.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return from_errno(errno);
    if (const FileStatus kind = kind_of(named); kind != FileStatus::kOk) return kind;
    // O_NONBLOCK: should the name come to stand for a FIFO meanwhile,
    // opening it must not wait for a writer; it is refused below.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return from_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return from_errno(errno);
    if (const FileStatus kind = kind_of(st); kind != FileStatus::kOk) return kind;
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
      return FileStatus::kTooLarge;
    }
    out.modified_unix = static_cast<int64_t>(st.st_mtim.tv_sec);
    out.bytes.clear();
    out.bytes.reserve(static_cast<size_t>(st.st_size));
    // Read to the end rather than to the size seen above: the file may grow
    // or shrink meanwhile, and the answer must match what was read.
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return from_errno(errno);
      }
      if (n == 0) break;
      if (out.bytes.size() + static_cast<uint64_t>(n) > max_bytes) return FileStatus::kTooLarge;
      out.bytes.append(buffer, static_cast<size_t>(n));
    }
    return FileStatus::kOk;
  }

  FileStatus real_path(const std::string& path, std::string& out) const override {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return from_errno(errno);
    out = resolved.get();
    return FileStatus::kOk;
  }

  bool is_link(const std::string& path) const override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

}  // namespace

const Files& local_files() {
  static const LinuxFiles files;
  return files;
}

}  // namespace velt::platform
