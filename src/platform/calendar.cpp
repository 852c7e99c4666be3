/*
 * Converts Unix seconds to a UTC std::tm with std::chrono civil-date arithmetic, without calling
 * the C library.
 */
#include <chrono>

#include "platform/calendar.h"

namespace velt::platform {

bool utc_calendar_computed(std::int64_t unix_seconds, std::tm& out) {
  using namespace std::chrono;
  out = std::tm{};
  constexpr std::int64_t kDay = 86'400;
  std::int64_t days = unix_seconds / kDay;
  std::int64_t rest = unix_seconds % kDay;
  // Division truncates toward zero, so -1 first gives days 0 and rest -1. The shift makes rest
  // 86399 and days -1, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  // std::chrono::year holds -32767..32767; 11 million days either side of
  // 1970 stay well inside.
  constexpr std::int64_t kDayLimit = 11'000'000;
  if (days < -kDayLimit || days > kDayLimit) return false;
  const sys_days day{std::chrono::days{days}};
  const year_month_day date{day};
  const sys_days new_year{date.year() / January / 1};
  out.tm_year = static_cast<int>(date.year()) - 1900;
  out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_min = static_cast<int>(rest / 60 % 60);
  out.tm_sec = static_cast<int>(rest % 60);
  out.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  // The day of the year counts from 0 for January 1, as tm_yday requires.
  out.tm_yday = static_cast<int>((day - new_year).count());
  return true;
}

}  // namespace velt::platform
