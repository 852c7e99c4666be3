// A point in time given as a local date and time, for tests that cross
// midnight without waiting.
#pragma once

#include <chrono>
#include <ctime>

namespace velt::testing {

inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour,
                                                        int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace velt::testing
