#pragma once

#include "app/httpserver/router.h"

namespace velt::checadordeprecios {

// Adds the price checker's two open routes to its own group; they answer
// bare objects and use the instance bound by Init.
void DefRoutes(http::Group& api);

}  // namespace velt::checadordeprecios
