#pragma once

#include "app/routekit/api_routes.h"

namespace velt::checadordeprecios {

// Adds the price checker's two open routes to its own group; they answer
// bare objects and use the instance bound by Init.
void DefRoutes(const http::Api& api);

}  // namespace velt::checadordeprecios
