#pragma once

#include "app/httpserver/router.h"

namespace velt::historialprecios {

http::Endpoint lst();

}  // namespace velt::historialprecios
