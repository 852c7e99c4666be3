#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::tomainvv2 {

void DefRoutes(const http::Api& api);

}  // namespace velt::tomainvv2
