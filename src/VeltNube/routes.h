#pragma once

#include "app/httpserver/router.h"

namespace velt::veltnube {

void DefRoutes(http::Group& api);

}  // namespace velt::veltnube
