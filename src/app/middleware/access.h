// The access checks in front of the API routes: the session token, and the
// loyalty module for the loyalty routes. Refusals answer 401 with the
// envelope and leave one line in the log file.
#pragma once

#include <functional>
#include <string_view>

#include "app/sesion/sesion.h"
#include "net/context.h"
#include "pkg/clock/clock.h"

namespace velt::middleware {

inline constexpr char kTokenHeader[] = "token";

// The token check: finds the caller's session by the "token" header and
// gives its snapshot; a session whose day is over is removed. Null after
// answering the refusal.
std::function<sesion::Snapshot(net::Context&)> VerifyJWTMiddleware(
    clock::Now now = clock::system());
// Admits only sessions whose company has the loyalty module; false after
// answering the refusal.
std::function<bool(net::Context&, const sesion::Sesion&)> NadroMiddleWare();

// Answers 401 with the message, logs "<URI> | MiddleWare: <message>" and
// stops the chain.
void ErrorWithAbort(std::string_view message, net::Context& ctx);

}  // namespace velt::middleware
