#pragma once

#include "app/routekit/api_routes.h"

namespace velt::proveedores {

void DefRoutes(const http::Api& api);

}  // namespace velt::proveedores
