#pragma once

#include "app/httpserver/router.h"

namespace velt::notas {

// POST ventas/notas, mounted by the route table itself.
http::Endpoint post();

}  // namespace velt::notas
