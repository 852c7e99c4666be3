#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::historialprecios {

http::Endpoint lst();
void DefRoutes(const http::Api& api);

}  // namespace velt::historialprecios
