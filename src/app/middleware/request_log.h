// The access log of the global chain: one line per request on standard
// output, written after the request finished, e.g.
//   [VELT] 2026/12/16 - 08:40:00 | 200 |   1.234ms | 127.0.0.1 | GET "/api/v4/"
#pragma once

#include <string>

#include "app/httpserver/context.h"

namespace velt::middleware {

http::Handler RequestLog();

// The line for one finished request (without the trailing newline added by
// the writer); exposed for tests.
std::string access_line(std::string_view time_text, int status, double milliseconds,
                        std::string_view client, std::string_view method, std::string_view path);

}  // namespace velt::middleware
