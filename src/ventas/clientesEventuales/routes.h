#pragma once

#include "app/routekit/api_routes.h"

namespace velt::clienteseventuales {

void DefRoutes(const http::Api& api);

}  // namespace velt::clienteseventuales
