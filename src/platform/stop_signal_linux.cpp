/*
 * Blocks SIGINT and SIGTERM, a mask that threads started later inherit, so one thread can take
 * them with sigwait.
 */
#include "platform/stop_signal.h"

#include <pthread.h>
#include <signal.h>

namespace velt::platform {

namespace {
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_signal() {
  const sigset_t set = stop_set();
  int sig = 0;
  // A nonzero result is an error, not a stop, so it waits again.
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace velt::platform
