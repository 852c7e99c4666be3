// Requests that wait on an outside service (the loyalty service, the cloud)
// take a turn of their session while they run: a session that sends many at
// once against a slow service holds a few of the threads that wait on those
// services, never all of them, and one more than its share is answered 429
// at once instead of waiting behind its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app/sesion/sesion.h"
#include "net/context.h"

namespace velt::middleware {

// The check in front of a route that waits on an outside service: the
// session's turn, held until the returned handle is destroyed; null after
// answering 429 when the session already holds `limit()` turns.
using OutsideTurnCheck = std::function<std::shared_ptr<void>(net::Context&, const sesion::Sesion&)>;
OutsideTurnCheck outside_turns(std::function<size_t()> limit);
// The same with the settings' MaxOutsideRequestsPerSession.
OutsideTurnCheck outside_turns();

}  // namespace velt::middleware
