#pragma once

#include "app/routekit/api_routes.h"

namespace velt::historialprecios {

http::Endpoint lst();
void DefRoutes(const http::Api& api);

}  // namespace velt::historialprecios
