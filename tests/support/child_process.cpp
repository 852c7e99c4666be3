#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace velt::testing {

std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::nullopt;  // not our child, or reaped already
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);  // a killed child ends at once
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

std::optional<int> stop_child(pid_t pid, std::chrono::milliseconds wait) {
  ::kill(pid, SIGTERM);
  return wait_for_child(pid, wait);
}

}  // namespace velt::testing
