#pragma once

#include "app/httpserver/router.h"

namespace velt::clientes {

// Adds the customer routes and the customer type setting under
// ventas/clientes, and the general search ventas/clientes-search beside them.
void DefRoutes(http::Group& api);

}  // namespace velt::clientes
