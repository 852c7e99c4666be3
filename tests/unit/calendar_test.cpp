// UTC calendar parts worked out without the C library (the form systems
// whose gmtime refuses moments before 1970 use), checked against this
// system's gmtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/calendar.h"

namespace velt::platform {
namespace {

// Puts every field, including weekday, day of year and DST flag, into one string so a mismatch
// shows them all. The +1900 and +1 undo tm's year and month offsets.
std::string fields_of(const std::tm& t) {
  return std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" +
         std::to_string(t.tm_mday) + " " + std::to_string(t.tm_hour) + ":" +
         std::to_string(t.tm_min) + ":" + std::to_string(t.tm_sec) + " wday " +
         std::to_string(t.tm_wday) + " yday " + std::to_string(t.tm_yday) + " dst " +
         std::to_string(t.tm_isdst);
}

// Each moment is checked against both a literal and this system's gmtime. For example, -1 gives
// 1969-12-31 23:59:59 with yday 364, and -2,209,161,600 is exactly -25,569 days of 86,400 seconds.
TEST(UtcCalendar, ComputedPartsAreTheCLibrarys) {
  struct Case {
    const char* name;
    std::int64_t seconds;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the epoch", 0, "1970-1-1 0:0:0 wday 4 yday 0 dst 0"},
      {"one second before it", -1, "1969-12-31 23:59:59 wday 3 yday 364 dst 0"},
      {"the component's zero date", -2'209'161'600, "1899-12-30 0:0:0 wday 6 yday 363 dst 0"},
      {"a leap day of a year divisible by 400", 951'782'400,
       "2000-2-29 0:0:0 wday 2 yday 59 dst 0"},
      {"no leap day in a century year", -2'203'891'200, "1900-3-1 0:0:0 wday 4 yday 59 dst 0"},
      {"the last second of a leap year", 1'609'459'199,
       "2020-12-31 23:59:59 wday 4 yday 365 dst 0"},
      {"the first day of the era", -62'135'596'800, "1-1-1 0:0:0 wday 1 yday 0 dst 0"},
      {"the last second of year 9999", 253'402'300'799,
       "9999-12-31 23:59:59 wday 5 yday 364 dst 0"},
  };
  for (const Case& c : cases) {
    std::tm computed{}, library{};
    ASSERT_TRUE(utc_calendar_computed(c.seconds, computed)) << c.name;
    ASSERT_TRUE(utc_calendar(c.seconds, library)) << c.name;
    EXPECT_EQ(fields_of(computed), c.expected) << c.name;
    EXPECT_EQ(fields_of(computed), fields_of(library)) << c.name;
  }
}

TEST(UtcCalendar, ComputedPartsAgreeOverFourCenturiesEitherSideOf1970) {
  // A step that is not a whole number of days visits every time of day and
  // every day of the 400-year cycle in a different phase.
  constexpr std::int64_t kFrom = -12'700'000'000;  // 1567
  constexpr std::int64_t kTo = 12'700'000'000;     // 2372
  constexpr std::int64_t kStep = 3'023'017;
  int compared = 0;
  // Worked count: 25,400,000,000 / 3,023,017 is about 8,402.2 steps, so the loop compares 8,403
  // moments, above the floor of 8,000.
  for (std::int64_t s = kFrom; s <= kTo; s += kStep) {
    std::tm computed{}, library{};
    ASSERT_TRUE(utc_calendar_computed(s, computed)) << s;
    ASSERT_TRUE(utc_calendar(s, library)) << s;
    ASSERT_EQ(fields_of(computed), fields_of(library)) << s;
    ++compared;
  }
  EXPECT_GT(compared, 8000);
}

TEST(UtcCalendar, AYearPastWhatCanBeNamedFailsWithZeros) {
  // 2^50 seconds is about 35.7 million years either side of 1970.
  for (const std::int64_t s : {std::int64_t{1} << 50, -(std::int64_t{1} << 50)}) {
    std::tm out{};
    // Preset to a nonzero value, so the check proves a failure clears every field rather than
    // leaving them as they were.
    out.tm_year = 7;
    EXPECT_FALSE(utc_calendar_computed(s, out)) << s;
    EXPECT_EQ(fields_of(out), fields_of(std::tm{})) << s;
  }
}

}  // namespace
}  // namespace velt::platform
