#pragma once

#include "app/routekit/api_routes.h"

namespace velt::auth {

// Adds the /auth routes: four open ones, then the token check, then the
// three that need a session.
void DefRoutes(const http::Api& api);

}  // namespace velt::auth
