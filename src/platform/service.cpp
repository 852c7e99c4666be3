#include "platform/service.h"

#include "platform/stop_signal.h"

namespace velt::platform {

bool Service::RunUntilStopSignal(std::string& error) {
  // Blocked before the program's threads start (main blocks them earlier
  // still), so only the wait below receives them.
  BlockStopSignals();
  if (std::string e = program_.start(); !e.empty()) {
    error = e;
    return false;
  }
  WaitForStopSignal();
  if (std::string e = program_.stop(); !e.empty()) {
    error = e;
    return false;
  }
  return true;
}

}  // namespace velt::platform
