// The route assembly: the global chain, the API group with its access checks
// in their places, and each feature's routes in a fixed order.
#pragma once

#include <memory>

#include "app/httpserver/router.h"

namespace velt::http {

std::shared_ptr<Router> InitRoutes();

}  // namespace velt::http
