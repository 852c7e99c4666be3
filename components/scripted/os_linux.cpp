/*
 * Linux versions of the scripted component's operating-system needs: the script path from the
 * environment, a whole file's bytes, a path resolved against another file's folder, and an
 * appended journal line. No function keeps state between calls.
 */
#include "os.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velt::scripted {

std::string script_path() {
  const char* path = std::getenv("VELT_COMPONENT_SCRIPT");
  return path ? path : "";
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string path_beside(const std::string& beside, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  const auto slash = beside.find_last_of('/');
  // For example, beside "/tmp/s.json" and "j.log" give "/tmp/j.log"; beside "s.json" gives
  // "./j.log". An empty path is never treated as absolute.
  if (slash == std::string::npos) return "./" + path;
  return beside.substr(0, slash + 1) + path;
}

void append_line(const std::string& path, std::string_view line) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string whole(line);
  whole.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(fd, whole.data(), whole.size());
  ::close(fd);
}

}  // namespace velt::scripted
