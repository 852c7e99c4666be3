#pragma once

#include "app/httpserver/router.h"

namespace velt::calcularprecios {

http::Endpoint getCalcular();

}  // namespace velt::calcularprecios
