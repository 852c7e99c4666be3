#include <time.h>

#include "platform/calendar.h"

namespace velt::platform {

bool local_calendar(std::time_t moment, std::tm& out) {
  out = std::tm{};
  if (localtime_s(&out, &moment) == 0) return true;
  out = std::tm{};
  return false;
}

// The C runtime's gmtime_s refuses moments before 1970, which dates from the
// component may well be.
bool utc_calendar(std::int64_t unix_seconds, std::tm& out) {
  return utc_calendar_computed(unix_seconds, out);
}

}  // namespace velt::platform
