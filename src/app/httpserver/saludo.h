// GET /api/v4/: the greeting, the simplest user of the envelope.
#pragma once

#include "app/httpserver/context.h"

namespace velt::http {

// Answers the greeting envelope and logs the executable's path.
void Saludo(Context& ctx);

}  // namespace velt::http
