#pragma once

#include "app/httpserver/context.h"

namespace velt::calcularprecios {

http::Handler getCalcular();

}  // namespace velt::calcularprecios
