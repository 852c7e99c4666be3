// The route assembly: the global chain, the access checks, the steps that
// features add to others' operations, and each feature's routes in a fixed
// order. Which routes need a token or the loyalty module is said by each
// feature where it declares its groups.
#pragma once

#include <memory>

#include "net/router.h"

namespace velt::http {

std::shared_ptr<net::Router> InitRoutes();

}  // namespace velt::http
