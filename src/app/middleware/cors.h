// Cross-origin access open to every origin; a preflight (OPTIONS) request is
// answered here for any path, so it never reaches a route or a token check.
#pragma once

#include "app/httpserver/context.h"

namespace velt::middleware {

http::Handler CORSMiddleware();

}  // namespace velt::middleware
