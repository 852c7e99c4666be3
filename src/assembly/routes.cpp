#include "assembly/routes.h"

#include "VeltNube/routes.h"
#include "app/httpserver/saludo.h"
#include "app/lealtad/nota_step.h"
#include "app/middleware/access.h"
#include "app/middleware/cors.h"
#include "app/middleware/outside_turns.h"
#include "app/middleware/recovery.h"
#include "app/middleware/request_log.h"
#include "app/routekit/api_routes.h"
#include "app/sesion/login_step.h"
#include "auth/routes.h"
#include "checadordeprecios/routes.h"
#include "compras/proveedores/routes.h"
#include "congelar/routes.h"
#include "especiales/cso/auth.h"
#include "especiales/cso/routes.h"
#include "especiales/cso/ventas.h"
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

// What the loyalty feature adds to operations of others.
void wire_loyalty_steps() {
  // Every login of a company with the loyalty module carries its credentials.
  sesion::set_login_step(
      [](const veltx::Instance& instance, sesion::Sesion& building, bool primer_login) {
        cso::GetDatosNadroFromCia(instance, building, building.Folder, primer_login);
      });
  // Every sales note made on a card is registered with the service.
  lealtad::set_nota_step(cso::AgregarVenta);
}

}  // namespace

std::shared_ptr<net::Router> InitRoutes() {
  wire_loyalty_steps();

  auto router = std::make_shared<net::Router>();
  router->use(middleware::request_log());
  router->use(middleware::recovery());
  router->use(middleware::CORSMiddleware());

  const Api api(*router, GuardChecks{middleware::VerifyJWTMiddleware(),
                                     middleware::NadroMiddleWare(), middleware::outside_turns()});
  http::DefRoutes(api);  // the greeting
  auth::DefRoutes(api);
  articulos::DefRoutes(api);
  tomainvv1::DefRoutes(api);
  tomainvv2::DefRoutes(api);
  calcularprecios::DefRoutes(api);
  clientes::DefRoutes(api);
  clienteseventuales::DefRoutes(api);
  notas::DefRoutes(api);
  historialprecios::DefRoutes(api);
  veltnube::DefRoutes(api);
  congelar::DefRoutes(api);
  movimientos::DefRoutes(api);
  proveedores::DefRoutes(api);
  cso::DefRoutes(api);
  checadordeprecios::DefRoutes(api);
  return router;
}

}  // namespace velt::http
