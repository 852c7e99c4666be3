// Stop requests from the console: Ctrl+C, Ctrl+Break and closing the console window. They are
// caught from the start and kept until someone waits for them, as a signal blocked elsewhere
// stays pending.
#include <windows.h>

#include <type_traits>

#include "platform/stop_signal.h"

namespace velt::platform {

namespace {

HANDLE stop_event() {
  // Manual reset: once asked, a stop stays asked for every waiter.
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(stop_event());
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process as soon as this handler returns; held here, the orderly
      // stop goes on until the process ends itself or the system's patience runs out.
      ::SetEvent(stop_event());
      ::Sleep(INFINITE);
      return TRUE;
    default:
      // Logging off and shutting down keep the system's own handling: a service must outlive
      // a user's logoff, and learns of a shutdown from the service manager.
      return FALSE;
  }
}
// The console calls it on a thread of its own with the convention Windows declares.
static_assert(std::is_same_v<decltype(&on_console_event), PHANDLER_ROUTINE>);

}  // namespace

void block_stop_signals() {
  static const bool installed = [] {
    stop_event();
    return ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  }();
  (void)installed;
}

void wait_for_stop_signal() {
  block_stop_signals();
  ::WaitForSingleObject(stop_event(), INFINITE);
}

}  // namespace velt::platform
