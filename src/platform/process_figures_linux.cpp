/*
 * Gathers the process figures from /proc and sysconf. The descriptor count comes from listing
 * /proc/self/fd and the limit from getrlimit; CPU time, resident size and start time come from
 * fields of /proc/self/stat, scaled by the clock-tick rate and the page size. The stat figures are
 * set together or not at all: one unreadable field, or a zero tick rate or page size, leaves them
 * absent while the descriptor figures already read stay. The start time adds the boot time from
 * /proc/stat and is absent without it.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/process_figures.h"

namespace velt::platform {

namespace {

// A file that cannot be opened gives empty text, which both callers treat as no figure.
std::string read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The boot time, seconds since 1970: the "btime" line of /proc/stat.
std::optional<std::uint64_t> boot_time() {
  std::istringstream lines(read_small_file("/proc/stat"));
  for (std::string line; std::getline(lines, line);) {
    unsigned long long seconds = 0;
    if (std::sscanf(line.c_str(), "btime %llu", &seconds) == 1) return seconds;
  }
  return std::nullopt;
}

// Entries of /proc/self/fd, less the one the listing itself holds open.
std::optional<std::uint64_t> open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..", which are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // The count > 0 test keeps an empty listing from wrapping below zero.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

ProcessFigures read_process_figures() {
  ProcessFigures figures;
  figures.open_descriptors = open_descriptors();
  // An unlimited limit leaves max_descriptors absent.
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    figures.max_descriptors = static_cast<std::uint64_t>(limit.rlim_cur);
  }
  // The fields after the command's closing parenthesis (which may itself
  // hold blanks and parentheses), counted as proc(5) does: state is 3.
  const std::string stat = read_small_file("/proc/self/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return figures;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0, start_ticks = 0, rss_pages = 0;
  bool complete = true;
  auto number_of = [&](unsigned long long& target) {
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), target);
    // A field counts only if it is wholly digits that fit the target.
    complete = complete && ec == std::errc() && end == field.data() + field.size();
  };
  int number = 3;
  for (; number <= 24 && fields >> field; ++number) {
    if (number == 14) number_of(utime);
    if (number == 15) number_of(stime);
    if (number == 22) number_of(start_ticks);
    if (number == 24) number_of(rss_pages);
  }
  // number reaches 25 only if all of fields 3 to 24 were read; a short line leaves it lower.
  complete = complete && number == 25;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!complete || ticks <= 0 || page <= 0) return figures;
  // Example: utime 150 plus stime 50 at 100 ticks a second gives 2.0 seconds; 2560 resident pages
  // of 4096 bytes give 10485760 bytes.
  figures.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(ticks);
  figures.resident_bytes = static_cast<std::uint64_t>(rss_pages) * static_cast<std::uint64_t>(page);
  if (const auto boot = boot_time()) {
    figures.start_time_seconds =
        static_cast<double>(*boot) + static_cast<double>(start_ticks) / static_cast<double>(ticks);
  }
  return figures;
}

}  // namespace velt::platform
