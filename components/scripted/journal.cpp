/*
 * Appends a journal line: each call opens the file for appending, creating it if needed, writes
 * the line and a newline in one write, then closes it.
 */
#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

namespace velt::scripted {

void append_journal_line(const std::string& path, std::string_view line) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string whole(line);
  whole.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(fd, whole.data(), whole.size());
  ::close(fd);
}

}  // namespace velt::scripted
