// Stop requests from the system: SIGTERM (the service manager's stop) and
// SIGINT (Ctrl+C). Blocked in every thread and received by the one thread
// that waits for them, so that a stop always takes the orderly way out.
// On Windows: Ctrl+C, Ctrl+Break and closing the console, caught from the
// first call on (the service manager's stop reaches the service's Run).
#pragma once

namespace velt::platform {

// Call before any thread starts: threads inherit the blocked set (Windows:
// from here on a console stop is kept for the waiter instead of ending the
// process).
void block_stop_signals();
// Waits until a stop is asked for.
void wait_for_stop_signal();

}  // namespace velt::platform
