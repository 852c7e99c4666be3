/*
 * Starts child processes for tests with posix_spawn and waits for them by polling waitpid every 10
 * ms against a deadline, killing and reaping a child that outlasts it. stop_child is
 * wait_for_child preceded by SIGTERM, and run_to_end is wait_for_child after spawn; only spawn
 * throws.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

// The child gets the test process's own environment through environ.
extern char** environ;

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
  // A child ended by SIGTERM (15) gives 128 + 15 = 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

std::optional<int> stop_child(pid_t pid, std::chrono::milliseconds wait) {
  ::kill(pid, SIGTERM);
  return wait_for_child(pid, wait);
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Descriptor 1 must be opened on the file before dup2 copies it to 2, so that both streams land
  // in the one truncated file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int run_to_end(const std::vector<std::string>& argv, const std::string& output) {
  const auto code = wait_for_child(spawn(argv, output), std::chrono::minutes(1));
  // A timeout gives -1, and so does any code of 128 or more, whether it came from a signal or from
  // the child's own exit.
  return code && *code < 128 ? *code : -1;
}

}  // namespace velt::testing
