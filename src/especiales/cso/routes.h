// The loyalty routes, registered under "especiales/cso/" of the API group
// (which already carries the session and loyalty-module checks).
#pragma once

#include "app/routekit/api_routes.h"

namespace velt::cso {

void DefRoutes(const http::Api& api);

}  // namespace velt::cso
