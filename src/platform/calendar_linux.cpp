/*
 * Fills std::tm through the thread-safe POSIX localtime_r and gmtime_r, and clears the result
 * again when the call fails so that callers never see a partial value.
 */
#include <time.h>

#include "platform/calendar.h"

namespace velt::platform {

bool local_calendar(std::time_t moment, std::tm& out) {
  out = std::tm{};
  if (localtime_r(&moment, &out) != nullptr) return true;
  out = std::tm{};
  return false;
}

bool utc_calendar(std::int64_t unix_seconds, std::tm& out) {
  out = std::tm{};
  const auto moment = static_cast<std::time_t>(unix_seconds);
  if (gmtime_r(&moment, &out) != nullptr) return true;
  out = std::tm{};
  return false;
}

}  // namespace velt::platform
