// The readiness check: the component's outcome kept between probes, and
// every failed condition named.
#include "app/health/readiness.h"

#include <gtest/gtest.h>

namespace velt::health {
namespace {

using std::chrono::seconds;

// The fake clock starts at zero and moves only when the test adds to it. The outcome taken at 0 s
// is still kept at 4 s and is renewed at 5 s, so an age equal to the five-second span already
// counts as old.
TEST(Readiness, TheComponentIsAskedAgainOnlyOnceItsOutcomeIsOld) {
  std::chrono::steady_clock::time_point now{};
  int runs = 0;
  bool fails = false;
  KeptCheck check(
      seconds(5),
      [&]() -> Result<void> {
        ++runs;
        if (fails) return make_error("Class not registered");
        return {};
      },
      [&] { return now; });
  EXPECT_TRUE(check.get().ok());
  fails = true;
  now += seconds(4);
  EXPECT_TRUE(check.get().ok()) << "kept: the component is not asked again yet";
  EXPECT_EQ(runs, 1);
  now += seconds(1);
  const Result<void> failed = check.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Class not registered");
  EXPECT_EQ(runs, 2);
  fails = false;
  now += seconds(1);
  // At 6 s the failure taken at 5 s is only one second old, so it is returned again even though
  // the component would now succeed, and runs stays at 2.
  EXPECT_FALSE(check.get().ok()) << "the failure is kept as long";
  EXPECT_EQ(runs, 2);
}

TEST(Readiness, EachFailedConditionGivesItsReason) {
  struct Case {
    bool api_open;
    bool component;
    bool log_file;
    std::vector<std::string> failures;
  };
  for (const Case& c : {
           Case{true, true, true, {}},
           Case{false, true, true, {"API listener: not open"}},
           Case{true, false, true, {"component: cannot be created: no class"}},
           Case{true, true, false, {"log file: cannot be written"}},
           Case{false,
                false,
                false,
                {"API listener: not open", "component: cannot be created: no class",
                 "log file: cannot be written"}},
       }) {
    // Each condition reads the current case. Failures come in the order listener, component, log
    // file, and each is its condition's name and ": ". The component and log-file failures then
    // carry the error message the check returned.
    const ReadinessChecks checks{[&] { return c.api_open; },
                                 [&]() -> Result<void> {
                                   if (!c.component) return make_error("no class");
                                   return {};
                                 },
                                 [&]() -> Result<void> {
                                   if (!c.log_file) return make_error("cannot be written");
                                   return {};
                                 }};
    EXPECT_EQ(readiness_failures(checks), c.failures);
  }
}

}  // namespace
}  // namespace velt::health
