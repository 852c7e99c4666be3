#include <windows.h>
// After windows.h, which it needs. GetProcessMemoryInfo is kernel32's
// K32GetProcessMemoryInfo from Windows 7 on: no psapi.dll.
#include <psapi.h>

#include "platform/process_figures.h"

namespace velt::platform {

namespace {

// A FILETIME as a count of 100-nanosecond steps.
std::uint64_t steps(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// 1601-01-01 (FILETIME's origin) to 1970-01-01, in 100-nanosecond steps.
constexpr std::uint64_t kUnixEpochSteps = 116444736000000000ull;

}  // namespace

ProcessFigures read_process_figures() {
  ProcessFigures figures;
  const HANDLE self = ::GetCurrentProcess();
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    figures.cpu_seconds = static_cast<double>(steps(kernel) + steps(user)) / 1e7;
    if (steps(created) >= kUnixEpochSteps) {
      figures.start_time_seconds = static_cast<double>(steps(created) - kUnixEpochSteps) / 1e7;
    }
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(self, &memory, sizeof memory)) {
    figures.resident_bytes = static_cast<std::uint64_t>(memory.WorkingSetSize);
  }
  // A running process always holds handles: a count of 0 is a system that
  // does not keep one (Wine), not a figure.
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles) && handles > 0) figures.open_descriptors = handles;
  return figures;
}

}  // namespace velt::platform
