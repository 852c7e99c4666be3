#pragma once

#include "app/httpserver/router.h"

namespace velt::tomainvv1 {

void DefRoutes(http::Group& api);

}  // namespace velt::tomainvv1
