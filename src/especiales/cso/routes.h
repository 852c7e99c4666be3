// The loyalty routes, registered under "especiales/cso/" of the API group
// (which already carries the session and loyalty-module checks).
#pragma once

#include "app/httpserver/router.h"

namespace velt::cso {

void DefRoutes(http::Group& api);

}  // namespace velt::cso
