#pragma once

#include "app/routekit/api_routes.h"

namespace velt::clientes {

// Adds the customer routes and the customer type setting under
// ventas/clientes, and the general search ventas/clientes-search beside them.
void DefRoutes(const http::Api& api);

}  // namespace velt::clientes
