// Runs one request through the router, whatever the handlers do: an
// exception that no middleware caught still becomes a 500, and a chain that
// answered nothing becomes 200 with an empty body.
#pragma once

#include "net/context.h"
#include "net/router.h"

namespace velt::net::detail {

Response serve_request(const Router& router, Request request, Match match);
// The same, matching the request first (requests made in the process).
Response serve_request(const Router& router, Request request);

}  // namespace velt::net::detail
