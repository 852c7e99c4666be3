#pragma once

#include "app/routekit/api_routes.h"

namespace velt::tomainvv2 {

void DefRoutes(const http::Api& api);

}  // namespace velt::tomainvv2
