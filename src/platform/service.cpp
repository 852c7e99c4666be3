#include "platform/service.h"

#include "platform/stop_signal.h"

namespace velt::platform {

bool Service::run_until_stop_signal(std::string& error) {
  // Blocked before the program's threads start (main blocks them earlier
  // still), so only the wait below receives them.
  block_stop_signals();
  if (std::string e = program_.start(); !e.empty()) {
    error = e;
    return false;
  }
  wait_for_stop_signal();
  if (std::string e = program_.stop(); !e.empty()) {
    error = e;
    return false;
  }
  return true;
}

}  // namespace velt::platform
