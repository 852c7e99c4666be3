// Where the assembled routes run follows from what each declares: routes
// that only read or change what the server holds answer on the network
// thread, component routes on the worker pool, and routes that wait on the
// loyalty or cloud service (login included: a pharmacy's login logs in to
// the loyalty service) on the outside pool.
#include <gtest/gtest.h>

#include "assembly/routes.h"

namespace velt::http {
namespace {

struct PlacementCase {
  const char* method;
  const char* path;
  Runs runs;
};

TEST(RoutePlacement, FollowsWhatEachRouteCalls) {
  const auto router = InitRoutes();
  const PlacementCase cases[] = {
      {"GET", "/api/v4/", Runs::kOnNetworkThread},
      {"GET", "/api/v4/auth/verify", Runs::kOnNetworkThread},
      {"GET", "/api/v4/auth/logout", Runs::kOnNetworkThread},
      {"OPTIONS", "/api/v4/inventario/articulos", Runs::kOnNetworkThread},
      {"GET", "/api/v4/no/such/route", Runs::kOnNetworkThread},
      {"GET", "/api/v4/auth/empresas", Runs::kOnWorkers},
      {"POST", "/api/v4/auth/permisos", Runs::kOnWorkers},
      {"GET", "/api/v4/inventario/articulos", Runs::kOnWorkers},
      {"GET", "/api/v4/ventas/clientes/tipo", Runs::kOnWorkers},
      {"GET", "/api/v4/especiales/cso/promo/7501", Runs::kOnWorkers},
      {"GET", "/veltapi/v1/articulos/7501", Runs::kOnWorkers},
      {"POST", "/api/v4/auth/login", Runs::kOnOutsideWorkers},
      {"POST", "/api/v4/ventas/notas", Runs::kOnOutsideWorkers},
      {"GET", "/api/v4/veltnube/exec/abc", Runs::kOnOutsideWorkers},
      {"GET", "/api/v4/especiales/cso/Login", Runs::kOnOutsideWorkers},
      {"GET", "/api/v4/especiales/cso/GetInfoCard/123", Runs::kOnOutsideWorkers},
      {"POST", "/api/v4/especiales/cso/UpdatePatient/123", Runs::kOnOutsideWorkers},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(router->placement(c.method, c.path), c.runs) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace velt::http
