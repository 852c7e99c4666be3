// The access checks in front of the API routes: the session token, and the
// loyalty module for the loyalty routes. Refusals answer 401 with the
// envelope and leave one line in the log file.
#pragma once

#include <string_view>

#include "app/httpserver/context.h"
#include "pkg/clock/clock.h"

namespace velt::middleware {

inline constexpr char kTokenHeader[] = "token";

// Finds the caller's session by the "token" header and hands the request its
// own copy under "sesion"; a session whose day is over is removed.
http::Handler VerifyJWTMiddleware(clock::Now now = clock::System());
// Admits only sessions whose company has the loyalty module.
http::Handler NadroMiddleWare();

// Answers 401 with the message, logs "<URI> | MiddleWare: <message>" and
// stops the chain.
void ErrorWithAbort(std::string_view message, http::Context& ctx);

}  // namespace velt::middleware
