// GET /api/v4/: the greeting, the simplest user of the envelope.
#pragma once

#include <string>

#include "app/apireq/apireq.h"
#include "app/routekit/api_routes.h"
#include "pkg/result/result.h"

namespace velt::http {

// The greeting's result; logs the executable's path.
Result<Value> saludo(std::string&, apireq::Req&);

// Declares the greeting, which anyone may call.
void DefRoutes(const Api& api);

}  // namespace velt::http
