#pragma once

#include "app/routekit/api_routes.h"

namespace velt::congelar {

void DefRoutes(const http::Api& api);

}  // namespace velt::congelar
