#include "assembly/routes.h"

#include "app/httpserver/saludo.h"
#include "app/middleware/access.h"
#include "app/middleware/cors.h"
#include "app/middleware/recovery.h"
#include "app/middleware/request_log.h"
#include "auth/routes.h"
#include "especiales/cso/routes.h"

namespace velt::http {

std::shared_ptr<Router> InitRoutes() {
  auto router = std::make_shared<Router>();
  router->use(middleware::RequestLog());
  router->use(middleware::Recovery());
  router->use(middleware::CORSMiddleware());

  Group api = router->group("api/v4/");
  api.get("", Saludo);
  auth::DefRoutes(api);

  // Every API route added from here on needs a valid, unexpired token.
  api.use(middleware::VerifyJWTMiddleware());
  // Inventory, sales, cloud, freeze, movements and suppliers mount here, in
  // that order, as they are built.

  // Only the routes added after this need the loyalty module.
  api.use(middleware::NadroMiddleWare());
  cso::DefRoutes(api);

  // The price checker mounts on the router itself under "veltapi/v1/".
  return router;
}

}  // namespace velt::http
