#pragma once

#include "app/httpserver/router.h"

namespace velt::clienteseventuales {

void DefRoutes(http::Group& api);

}  // namespace velt::clienteseventuales
