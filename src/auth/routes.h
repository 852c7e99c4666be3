#pragma once

#include "app/httpserver/router.h"

namespace velt::auth {

// Adds the /auth routes: four open ones, then the token check, then the
// three that need a session.
void DefRoutes(http::Group& api);

}  // namespace velt::auth
