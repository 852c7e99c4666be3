#pragma once

#include "app/httpserver/api_routes.h"

namespace velt::tomainvv1 {

void DefRoutes(const http::Api& api);

}  // namespace velt::tomainvv1
