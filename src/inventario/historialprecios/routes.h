#pragma once

#include "app/httpserver/context.h"

namespace velt::historialprecios {

http::Handler lst();

}  // namespace velt::historialprecios
