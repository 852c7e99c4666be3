// The process's figures as the system gives them: each present and
// plausible, and the descriptor count following what the process opens.
#include "platform/process_figures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace velt::platform {
namespace {

TEST(ProcessFigures, EachFigureIsPresentAndPlausible) {
  std::vector<char> touched(32 << 20, 1);  // 32 MiB the process surely holds
  const ProcessFigures figures = read_process_figures();
  ASSERT_TRUE(figures.resident_bytes);
  EXPECT_GE(*figures.resident_bytes, touched.size());
  ASSERT_TRUE(figures.cpu_seconds);
  EXPECT_GE(*figures.cpu_seconds, 0);
  ASSERT_TRUE(figures.start_time_seconds);
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(*figures.start_time_seconds, now + 1);
  EXPECT_GT(*figures.start_time_seconds, now - 3600);
  ASSERT_TRUE(figures.max_descriptors);
  EXPECT_GT(*figures.max_descriptors, 2u);
}

TEST(ProcessFigures, OpenDescriptorsFollowWhatTheProcessOpens) {
  const auto before = read_process_figures().open_descriptors;
  ASSERT_TRUE(before);
  const int a = ::open("/dev/null", O_RDONLY);
  const int b = ::open("/dev/null", O_RDONLY);
  const auto during = read_process_figures().open_descriptors;
  ::close(a);
  ::close(b);
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, *before + 2);
  EXPECT_EQ(read_process_figures().open_descriptors, before);
}

}  // namespace
}  // namespace velt::platform
