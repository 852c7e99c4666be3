#pragma once

#include "app/httpserver/router.h"

namespace velt::tomainvv2 {

void DefRoutes(http::Group& api);

}  // namespace velt::tomainvv2
