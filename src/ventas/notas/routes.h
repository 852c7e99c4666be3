#pragma once

#include "app/routekit/api_routes.h"

namespace velt::notas {

// POST ventas/notas.
http::Endpoint post();
void DefRoutes(const http::Api& api);

}  // namespace velt::notas
