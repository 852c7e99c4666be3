/*
 * Parses RFC 3339 date-times into velt_date by fixed positions: date and time fields sit at set
 * offsets, then an optional fraction and a required offset follow, and nothing may trail. digits
 * and at check every index against the text's length, so a short text fails instead of being read
 * past its end. The result holds the UTC instant in seconds, the fraction in nanoseconds and the
 * written offset in minutes.
 */
#include "rfc3339.h"

#include <chrono>
#include <cstdint>

namespace velt::scripted {
namespace {

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t width) {
  // Also rejects a field that would run past the end of a short text.
  if (pos + width > s.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool at(std::string_view s, size_t pos, char c) {
  return pos < s.size() && s[pos] == c;
}

}  // namespace

std::optional<velt_date> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The date and time may be separated by 'T', 't' or a space.
  if (!at(s, 4, '-') || !at(s, 7, '-') || !(at(s, 10, 'T') || at(s, 10, 't') || at(s, 10, ' ')) ||
      !at(s, 13, ':') || !at(s, 16, ':')) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() rejects days that do not exist, such as 2023-02-29; a second of 60 is rejected too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  size_t pos = 19;
  int32_t nanoseconds = 0;
  if (at(s, pos, '.')) {
    ++pos;
    const size_t first = pos;
    // ".25" gives 2*100,000,000 + 5*10,000,000 = 250,000,000 ns; after the ninth digit scale is 0,
    // so any further digits add nothing.
    int32_t scale = 100'000'000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      nanoseconds += (s[pos] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
    }
    // A dot with no digit after it is rejected.
    if (pos == first) return std::nullopt;
  }

  int32_t offset_minutes = 0;
  if (at(s, pos, 'Z') || at(s, pos, 'z')) {
    ++pos;
  } else if (at(s, pos, '+') || at(s, pos, '-')) {
    const auto off_hour = digits(s, pos + 1, 2), off_minute = digits(s, pos + 4, 2);
    if (!off_hour || !off_minute || !at(s, pos + 3, ':') || *off_hour > 23 || *off_minute > 59) {
      return std::nullopt;
    }
    // For example "-06:00" gives -(6*60 + 0) = -360.
    offset_minutes = (*off_hour * 60 + *off_minute) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the offset makes the text invalid.
  if (pos != s.size()) return std::nullopt;

  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const int64_t local_seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Subtracting the offset turns the written clock time into UTC: "2024-02-29T13:45:00-06:00"
  // gives the local seconds plus 21,600, that is 19:45 UTC, with offset -360 kept.
  return velt_date{local_seconds - int64_t{offset_minutes} * 60, nanoseconds, offset_minutes};
}

}  // namespace velt::scripted
