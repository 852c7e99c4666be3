// Stop requests from the system: SIGTERM (the service manager's stop) and
// SIGINT (Ctrl+C). Blocked in every thread and received by the one thread
// that waits for them, so that a stop always takes the orderly way out.
#pragma once

namespace velt::platform {

// Call before any thread starts: threads inherit the blocked set.
void BlockStopSignals();
// Waits until a stop is asked for.
void WaitForStopSignal();

}  // namespace velt::platform
