#pragma once

#include "app/httpserver/router.h"

namespace velt::movimientos {

void DefRoutes(http::Group& api);

}  // namespace velt::movimientos
