/*
 * Each DemoRoot makes its own temporary root folder, fills it with the demo companies and deletes
 * it when destroyed. Filling copies the folder named by VELT_DEMO_TEMPLATE when it holds a
 * FERRETERIA company; otherwise it spawns the demo data command on the new folder and polls it for
 * up to two minutes. A failure to make, copy or fill the folder throws from the constructor.
 */
#include "demo_root.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace demo_erp_test {

namespace fs = std::filesystem;

bool run_demo_data_command(const std::string& root) {
  std::string command = VELT_DEMO_DATA_COMMAND;
  // posix_spawn takes non-const argument strings, so the command is copied into a mutable string.
  char* argv[] = {command.data(), const_cast<char*>(root.c_str()), nullptr};
  pid_t pid = 0;
  // environ is passed on so the command runs with the test's environment.
  if (posix_spawn(&pid, command.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Bounded, so that a command that never ends fails the test instead of
  // hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Waiting after the kill reaps the killed child.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DemoRoot::DemoRoot() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a mutable string.
  std::string pattern = (fs::temp_directory_path() / "velt-demo-erp-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  const char* prepared = std::getenv("VELT_DEMO_TEMPLATE");
  // A template without FERRETERIA is not used, and the command builds the data instead.
  if (prepared != nullptr && fs::is_directory(fs::path(prepared) / "FERRETERIA")) {
    fs::copy(prepared, path_, fs::copy_options::recursive);
  } else if (!run_demo_data_command(path_)) {
    throw std::runtime_error("velt-demo-data failed");
  }
}

DemoRoot::~DemoRoot() {
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace demo_erp_test
