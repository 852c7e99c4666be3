#pragma once

#include "app/httpserver/context.h"

namespace velt::notas {

// POST ventas/notas, mounted by the route table itself.
http::Handler post();

}  // namespace velt::notas
