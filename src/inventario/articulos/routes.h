#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::articulos {

void DefRoutes(const http::Api& api);

}  // namespace velt::articulos
