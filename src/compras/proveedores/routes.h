#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::proveedores {

void DefRoutes(const http::Api& api);

}  // namespace velt::proveedores
