#pragma once

#include "app/routekit/api_routes.h"

namespace velt::veltnube {

void DefRoutes(const http::Api& api);

}  // namespace velt::veltnube
