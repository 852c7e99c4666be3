#include "app/middleware/access.h"

#include <string>

#include "app/apireq/apireq.h"
#include "app/sesion/sesion.h"
#include "pkg/apiresp/apiresp.h"

namespace velt::middleware {

namespace {
constexpr std::string_view kSinToken = "Es necesario enviar parametro \"token\" en header";
constexpr std::string_view kNoEncontrada = "Sesion no encontrada";
constexpr std::string_view kExpirada = "Error: Token Expirado por fecha";
constexpr std::string_view kSinModulo = "No es posible el acceso a este Módulo.";
}  // namespace

void ErrorWithAbort(std::string_view message, net::Context& ctx) {
  apireq::log_request_line(ctx, "MiddleWare: ", message);
  ctx.respond(401, apiresp::Error(message), apiresp::kJsonContentType);
  ctx.abort();
}

std::function<sesion::Snapshot(net::Context&)> VerifyJWTMiddleware(clock::Now now) {
  return [now = std::move(now)](net::Context& ctx) -> sesion::Snapshot {
    const std::string_view token = ctx.header(kTokenHeader).value_or("");
    const auto at = now();
    if (token.empty()) {
      ErrorWithAbort(kSinToken, ctx);
      return nullptr;
    }
    sesion::Snapshot found;
    switch (sesion::Lista().verificar(token, at, &found)) {
      case sesion::Verificacion::kNoEncontrada:
        ErrorWithAbort(kNoEncontrada, ctx);
        return nullptr;
      case sesion::Verificacion::kExpirada:
        ErrorWithAbort(kExpirada, ctx);
        return nullptr;
      case sesion::Verificacion::kVigente:
        break;
    }
    return found;
  };
}

std::function<bool(net::Context&, const sesion::Sesion&)> NadroMiddleWare() {
  return [](net::Context& ctx, const sesion::Sesion& session) {
    if (!session.CSO.NadroUsr.empty()) return true;
    ErrorWithAbort(kSinModulo, ctx);
    return false;
  };
}

}  // namespace velt::middleware
