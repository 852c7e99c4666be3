// The settings registry as a file in the format regedit exports (see registry.h): reading it,
// and writing one value so that no reader ever sees half a file and no writer loses another's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/registry_text.h"

namespace velt::platform {
namespace registry_text {

// There is no system registry here: every registry is a file's content.
std::optional<std::string> read_system_value(std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace registry_text

namespace {

using registry_text::canonical_key;
using registry_text::decode;
using registry_text::encode;
using registry_text::Encoding;
using registry_text::utf8_text;
using registry_text::with_value;
using registry_text::writable_text;

// ---- The file on disk ---------------------------------------------------------------------

std::string errno_text(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Whole content of the file; a missing file is empty. False (with the reason) for any other
// failure, so that an unreadable file is never replaced by a nearly empty one.
bool read_existing(const std::string& path, std::string& text, mode_t& mode, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = errno_text("cannot open", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) mode = st.st_mode & 07777;
  std::array<char, 8192> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text("cannot read", path);
      ::close(fd);
      return false;
    }
    text.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// Replaces the file's content so that a reader sees either the old or the new file whole,
// even after a crash: temporary file beside it, flushed, renamed over it, folder flushed.
bool replace_file(const std::string& path, std::string_view content, mode_t mode,
                  std::string& error) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = errno_text("cannot create a temporary file beside", path);
    return false;
  }
  const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  if (!written) error = errno_text("cannot write", temp);
  if (::close(fd) != 0 && written) error = errno_text("cannot write", temp);
  if (!error.empty() || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (error.empty()) error = errno_text("cannot replace", path);
    ::unlink(temp.c_str());
    return false;
  }
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The file a path leads to: a symbolic link is followed to what it names (a
// relative one from the link's own folder), link after link, so that a
// write replaces the file the link points to and the link stays a link. A
// path that names nothing (yet) is its own file. False after too many links.
bool file_behind(const std::string& path, std::string& out, std::string& error) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = current;
      return true;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      error = errno_text("cannot read the link", current);
      return false;
    }
    if (static_cast<size_t>(n) == target.size()) continue;  // it grew meanwhile: read it again
    target.resize(static_cast<size_t>(n));
    current = !target.empty() && target.front() == '/' ? target : folder_of(current) + "/" + target;
  }
  error = "too many symbolic links on the way to " + path;
  return false;
}

// Holds an exclusive lock on "<path>.lock" for its lifetime. The lock lives in a file of its
// own because the registry file itself is replaced by every write.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::string Registry::default_path() {
  const char* env = std::getenv("VELT_REGISTRY");
  return env && *env ? env : "/etc/velt/registry.reg";
}

bool Registry::read(const std::string& path, Registry& out, std::string& error) {
  error.clear();
  std::string bytes;
  mode_t mode = 0;
  if (!read_existing(path, bytes, mode, error)) return false;
  std::string text;
  Encoding encoding = Encoding::kUtf8;
  if (!decode(bytes, text, encoding, error) || !registry_text::check_lines(text, error)) {
    error = path + ": " + error;
    return false;
  }
  out = parse(text);
  return true;
}

Registry Registry::load(const std::string& path) {
  Registry registry;
  std::string error;
  if (!read(path, registry, error)) return {};
  return registry;
}

bool Registry::set(const std::string& path, std::string_view key, std::string_view name,
                   std::string_view value, std::string& error) {
  error.clear();
  if (canonical_key(key).empty()) {
    error = "empty registry key";
    return false;
  }
  if (!writable_text(key) || !writable_text(name) || !writable_text(value)) {
    error = "registry texts cannot hold line breaks or NUL";
    return false;
  }
  // A settings file that is a link (to a file kept elsewhere, under
  // configuration management) is written where it leads; the lock is that
  // file's, so writers through the link and to the file itself take turns.
  std::string file;
  if (!file_behind(path, file, error)) return false;
  const WriterLock lock(file);
  if (!lock.held()) {
    error = errno_text("cannot lock", file + ".lock");
    return false;
  }
  std::string bytes;
  mode_t mode = 0644;
  if (!read_existing(file, bytes, mode, error)) return false;
  if (!utf8_text(key) || !utf8_text(name) || !utf8_text(value)) {
    error = "registry texts must be UTF-8";
    return false;
  }
  std::string text;
  Encoding encoding = Encoding::kUtf8;
  if (!decode(bytes, text, encoding, error)) {
    error = file + ": " + error;
    return false;
  }
  return replace_file(file, encode(with_value(text, key, name, value), encoding), mode, error);
}

}  // namespace velt::platform
