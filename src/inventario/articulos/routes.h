#pragma once

#include "app/routekit/api_routes.h"

namespace velt::articulos {

void DefRoutes(const http::Api& api);

}  // namespace velt::articulos
