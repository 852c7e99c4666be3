// The exception catcher of the global chain: a fault raised by any later
// step is written to standard error and answered 500 with an empty body, so
// one bad request never takes the server down.
#pragma once

#include "net/context.h"

namespace velt::middleware {

net::Handler recovery();

}  // namespace velt::middleware
