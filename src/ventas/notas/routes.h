#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::notas {

// POST ventas/notas.
http::Endpoint post();
void DefRoutes(const http::Api& api);

}  // namespace velt::notas
