// Cross-origin access open to every origin; a preflight (OPTIONS) request is
// answered here for any path, so it never reaches a route or a token check.
#pragma once

#include "net/context.h"

namespace velt::middleware {

net::Handler CORSMiddleware();

}  // namespace velt::middleware
