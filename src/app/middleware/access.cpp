#include "app/middleware/access.h"

#include <memory>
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

void ErrorWithAbort(std::string_view message, http::Context& ctx) {
  apireq::LogRequestLine(ctx, "MiddleWare: ", message);
  ctx.respond(401, apiresp::Error(message), apiresp::kJsonContentType);
  ctx.abort();
}

http::Handler VerifyJWTMiddleware(clock::Now now) {
  return [now = std::move(now)](http::Context& ctx) {
    const std::string_view token = ctx.header(kTokenHeader).value_or("");
    const auto at = now();
    if (token.empty()) return ErrorWithAbort(kSinToken, ctx);
    sesion::Snapshot found;
    switch (sesion::Lista().Verificar(token, at, &found)) {
      case sesion::Verificacion::kNoEncontrada:
        return ErrorWithAbort(kNoEncontrada, ctx);
      case sesion::Verificacion::kExpirada:
        return ErrorWithAbort(kExpirada, ctx);
      case sesion::Verificacion::kVigente:
        break;
    }
    ctx.set(apireq::kSesionKey, std::move(found));
    ctx.next();
  };
}

http::Handler NadroMiddleWare() {
  return [](http::Context& ctx) {
    const std::string_view token = ctx.header(kTokenHeader).value_or("");
    auto found = sesion::Lista().BuscarSesion(token);
    if (!found) return ErrorWithAbort(kNoEncontrada, ctx);
    if (found->CSO.NadroUsr.empty()) return ErrorWithAbort(kSinModulo, ctx);
    ctx.next();
  };
}

}  // namespace velt::middleware
