#pragma once

#include "app/httpserver/router.h"

namespace velt::articulos {

void DefRoutes(http::Group& api);

}  // namespace velt::articulos
