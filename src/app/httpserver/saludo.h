// GET /api/v4/: the greeting, the simplest user of the envelope.
#pragma once

#include <string>

#include "app/apireq/apireq.h"
#include "pkg/result/result.h"

namespace velt::http {

// The greeting's result; logs the executable's path.
Result<Value> Saludo(std::string&, apireq::Req&);

}  // namespace velt::http
