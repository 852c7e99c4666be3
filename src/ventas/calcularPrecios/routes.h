#pragma once

#include "app/routekit/api_routes.h"

namespace velt::calcularprecios {

http::Endpoint getCalcular();
void DefRoutes(const http::Api& api);

}  // namespace velt::calcularprecios
