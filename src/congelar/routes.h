#pragma once

#include "app/httpserver/router.h"

namespace velt::congelar {

void DefRoutes(http::Group& api);

}  // namespace velt::congelar
