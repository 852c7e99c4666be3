#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::congelar {

void DefRoutes(const http::Api& api);

}  // namespace velt::congelar
