// Where the assembled routes run follows from what each declares: routes
// that only read or change what the server holds answer on the network
// thread, component routes on the worker pool, routes that wait on the
// loyalty or cloud service on the outside pool, and logins on the pool
// reserved for them, behind nobody else's requests.
#include <gtest/gtest.h>

#include "assembly/routes.h"

namespace velt::http {
namespace {

struct PlacementCase {
  const char* method;
  const char* path;
  net::Runs runs;
};

TEST(RoutePlacement, FollowsWhatEachRouteCalls) {
  const auto router = InitRoutes();
  const PlacementCase cases[] = {
      {"GET", "/api/v4/", net::Runs::kOnNetworkThread},
      {"GET", "/api/v4/auth/verify", net::Runs::kOnNetworkThread},
      {"GET", "/api/v4/auth/logout", net::Runs::kOnNetworkThread},
      {"OPTIONS", "/api/v4/inventario/articulos", net::Runs::kOnNetworkThread},
      {"GET", "/api/v4/no/such/route", net::Runs::kOnNetworkThread},
      {"GET", "/api/v4/auth/empresas", net::Runs::kOnWorkers},
      {"POST", "/api/v4/auth/permisos", net::Runs::kOnWorkers},
      {"GET", "/api/v4/inventario/articulos", net::Runs::kOnWorkers},
      {"GET", "/api/v4/ventas/clientes/tipo", net::Runs::kOnWorkers},
      {"GET", "/api/v4/especiales/cso/promo/7501", net::Runs::kOnWorkers},
      {"GET", "/veltapi/v1/articulos/7501", net::Runs::kOnWorkers},
      {"POST", "/api/v4/auth/login", net::Runs::kOnReservedWorkers},
      {"POST", "/api/v4/ventas/notas", net::Runs::kOnOutsideWorkers},
      {"GET", "/api/v4/veltnube/exec/abc", net::Runs::kOnOutsideWorkers},
      {"GET", "/api/v4/especiales/cso/Login", net::Runs::kOnOutsideWorkers},
      {"GET", "/api/v4/especiales/cso/GetInfoCard/123", net::Runs::kOnOutsideWorkers},
      {"POST", "/api/v4/especiales/cso/UpdatePatient/123", net::Runs::kOnOutsideWorkers},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(router->match(c.method, c.path).runs(), c.runs) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace velt::http
