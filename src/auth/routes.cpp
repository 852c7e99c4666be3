#include "auth/routes.h"

#include "app/middleware/access.h"
#include "auth/auth.h"

namespace velt::auth {

namespace {

void getFallar(http::Context& c) {
  apireq::Req::NewReq(c).Call(fallar);
}
void pruebas(http::Context& c) {
  apireq::Req::NewReq(c).Call(execPrueba);
}
void getEmpresas(http::Context& c) {
  apireq::Req::NewReq(c).Call(obtenerEmpresas);
}
void verificar(http::Context& c) {
  apireq::Req::NewReq(c).Call(verificarToken);
}
void logOut(http::Context& c) {
  apireq::Req::NewReq(c).Call(cerrarSesion);
}

void login(http::Context& c) {
  auto req = apireq::Req::NewReqTx(c);
  AuthRequest r;
  if (!req.Bind(r)) return;
  req.Call([&r](apireq::Req& q) { return iniciarSesion(r, q); });
}

void verPermisos(http::Context& c) {
  auto req = apireq::Req::NewReq(c);
  AuthRequest r;
  if (!req.Bind(r)) return;
  req.Call([&r](apireq::Req& q) { return getPermisosSupervisor(r, q); });
}

}  // namespace

void DefRoutes(http::Group& api) {
  http::Group g = api.group("/auth");
  g.get("/fallar", getFallar);
  g.get("/pruebas", pruebas);
  g.get("/empresas", getEmpresas);
  g.post("/login", login);
  g.use(middleware::VerifyJWTMiddleware());
  g.get("/verify", verificar);
  g.post("/permisos", verPermisos);
  g.get("/logout", logOut);
}

}  // namespace velt::auth
