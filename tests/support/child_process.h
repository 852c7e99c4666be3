// Waiting for a child process with a deadline of its own, so that a child
// that never ends fails its test instead of hanging it until ctest's limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velt::testing {

// Waits up to `wait` for the child to end and reaps it: its exit code, or
// 128 + the number of the signal that ended it. When the wait runs out the
// child is killed (SIGKILL) and reaped, and the answer is nullopt.
std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds wait);

// SIGTERM, then wait_for_child: a child that ignores the request is killed
// once the wait runs out.
std::optional<int> stop_child(pid_t pid, std::chrono::milliseconds wait);

// Starts argv[0] (a path) with the given arguments, its standard output and
// error both into the file `output`; throws when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output);

// The exit code of a command run to its end; -1 when it did not end by
// itself within a minute (it is then killed) or ended by a signal.
int run_to_end(const std::vector<std::string>& argv, const std::string& output);

}  // namespace velt::testing
