#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::veltnube {

void DefRoutes(const http::Api& api);

}  // namespace velt::veltnube
