/*
 * Reads the executable's path from the /proc/self/exe link and cuts paths at the last '/'. A path
 * directly under the root keeps "/", and one without a slash gives empty.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

namespace velt::platform {

std::string executable_path(std::string& error) {
  char buf[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) {
    error = std::strerror(errno);
    return {};
  }
  return std::string(buf, static_cast<size_t>(n));
}

std::string parent_folder(const std::string& path) {
  const auto pos = path.find_last_of(kPathSeparator);
  if (pos == std::string::npos) return {};
  if (pos == 0) return std::string(1, kPathSeparator);
  return path.substr(0, pos);
}

}  // namespace velt::platform
