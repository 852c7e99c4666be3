#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::clienteseventuales {

void DefRoutes(const http::Api& api);

}  // namespace velt::clienteseventuales
