// Runs one request through the router, whatever the handlers do: an
// exception that no middleware caught still becomes a 500, and a chain that
// answered nothing becomes 200 with an empty body.
#pragma once

#include "app/httpserver/context.h"
#include "app/httpserver/router.h"

namespace velt::http::detail {

Response serve_request(const Router& router, Request request);

}  // namespace velt::http::detail
