#include "app/middleware/wall_clock_text.h"

#include <ctime>

#include "platform/calendar.h"

namespace velt::middleware {

std::string_view local_time_text() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[32] = {};
  thread_local size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm local{};
    platform::local_calendar(now, local);
    length = std::strftime(text, sizeof text, "%Y/%m/%d - %H:%M:%S", &local);
    cached_second = now;
  }
  return std::string_view(text, length);
}

}  // namespace velt::middleware
