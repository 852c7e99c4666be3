// What the operating system says about the running process, for the
// metrics page: the processor time it used, its memory, its open
// descriptors (handles on Windows) and when it started. A figure the system
// would not give stays absent.
#pragma once

#include <cstdint>
#include <optional>

namespace velt::platform {

struct ProcessFigures {
  std::optional<double> cpu_seconds;              // user and system time together
  std::optional<std::uint64_t> resident_bytes;    // resident set (working set on Windows)
  std::optional<std::uint64_t> open_descriptors;  // file descriptors; handles on Windows
  std::optional<std::uint64_t> max_descriptors;   // the limit on them, where there is one
  std::optional<double> start_time_seconds;       // since 1970-01-01 UTC
};

ProcessFigures read_process_figures();

}  // namespace velt::platform
