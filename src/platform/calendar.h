// Broken-down calendar time, safe to call from any thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace velt::platform {

// The local date and time of a moment, in the system's time zone; false when
// the system cannot give it (`out` is then all zeros).
bool local_calendar(std::time_t moment, std::tm& out);

// The date and time in UTC of whole seconds since 1970-01-01 UTC, also
// before 1970; false when the year does not fit (`out` is then all zeros).
bool utc_calendar(std::int64_t unix_seconds, std::tm& out);

// The same worked out from the proleptic Gregorian calendar alone, for
// systems whose C library refuses moments before 1970.
bool utc_calendar_computed(std::int64_t unix_seconds, std::tm& out);

}  // namespace velt::platform
