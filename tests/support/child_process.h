// Waiting for a child process with a deadline of its own, so that a child
// that never ends fails its test instead of hanging it until ctest's limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace velt::testing {

// Waits up to `wait` for the child to end and reaps it: its exit code, or
// 128 + the number of the signal that ended it. When the wait runs out the
// child is killed (SIGKILL) and reaped, and the answer is nullopt.
std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds wait);

// SIGTERM, then wait_for_child: a child that ignores the request is killed
// once the wait runs out.
std::optional<int> stop_child(pid_t pid, std::chrono::milliseconds wait);

}  // namespace velt::testing
