#pragma once

#include "app/routekit/api_routes.h"

namespace velt::movimientos {

void DefRoutes(const http::Api& api);

}  // namespace velt::movimientos
