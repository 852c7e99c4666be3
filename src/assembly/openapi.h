// The API's description in OpenAPI 3.1, generated from the route table: each
// route's declaration says what it reads and answers, and the table says
// which middleware guards it.
#pragma once

#include <string>

#include "net/router.h"

namespace velt::http {

// Indented JSON ending in a newline: the text of docs/openapi.json.
std::string describe_api(const net::Router& router);

}  // namespace velt::http
