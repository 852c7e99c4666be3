#pragma once

#include "app/httpserver/router.h"

namespace velt::proveedores {

void DefRoutes(http::Group& api);

}  // namespace velt::proveedores
