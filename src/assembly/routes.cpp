#include "assembly/routes.h"

#include "VeltNube/routes.h"
#include "app/httpserver/saludo.h"
#include "app/middleware/access.h"
#include "app/middleware/cors.h"
#include "app/middleware/recovery.h"
#include "app/middleware/request_log.h"
#include "app/routekit/route.h"
#include "auth/routes.h"
#include "checadordeprecios/routes.h"
#include "compras/proveedores/routes.h"
#include "congelar/routes.h"
#include "especiales/cso/routes.h"
#include "inventario/articulos/routes.h"
#include "inventario/historialprecios/routes.h"
#include "inventario/movimientos/routes.h"
#include "inventario/tomainv_v1/routes.h"
#include "inventario/tomainv_v2/routes.h"
#include "ventas/calcularPrecios/routes.h"
#include "ventas/clientes/routes.h"
#include "ventas/clientesEventuales/routes.h"
#include "ventas/notas/routes.h"

namespace velt::http {

namespace {
// A handler a package has not built yet is not mounted at all.
void Mount(Group& g, std::string_view method, std::string_view path, Endpoint e) {
  if (e.handler) g.handle(method, path, std::move(e));
}
}  // namespace

std::shared_ptr<Router> InitRoutes() {
  auto router = std::make_shared<Router>();
  router->use(middleware::RequestLog());
  router->use(middleware::Recovery());
  router->use(middleware::CORSMiddleware());

  Group api = router->group("api/v4/");
  api.get("", kit::Route<std::string>().Local(Saludo).Doc("Greets: the server answers"));
  auth::DefRoutes(api);

  // Every API route added from here on needs a valid, unexpired token. The
  // order below decides nothing else, but it is kept as the route list
  // gives it.
  api.use(middleware::VerifyJWTMiddleware(), kGuardToken);
  articulos::DefRoutes(api);
  tomainvv1::DefRoutes(api);
  tomainvv2::DefRoutes(api);
  Mount(api, "GET", "ventas/calcularprecios", calcularprecios::getCalcular());
  clientes::DefRoutes(api);
  clienteseventuales::DefRoutes(api);
  Mount(api, "POST", "ventas/notas", notas::post());
  Mount(api, "GET", "/historialprecios", historialprecios::lst());
  veltnube::DefRoutes(api);
  congelar::DefRoutes(api);
  movimientos::DefRoutes(api);
  proveedores::DefRoutes(api);

  // Only the routes added after this need the loyalty module.
  api.use(middleware::NadroMiddleWare(), kGuardLoyalty);
  cso::DefRoutes(api);

  Group checador = router->group("veltapi/v1/");
  checadordeprecios::DefRoutes(checador);
  return router;
}

}  // namespace velt::http
