// Who may call each route of the real table. A route is public only when it
// is listed here; every other route must be behind the token check, and the
// loyalty routes behind the loyalty check too, so a route added to the wrong
// group, or a public route added by mistake, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "app/routekit/api_routes.h"
#include "assembly/routes.h"
#include "net/serve_request.h"
#include "support/route_cases.h"
#include "support/temp_log.h"

namespace velt::http {
namespace {

using MethodPath = std::pair<std::string, std::string>;

const std::set<MethodPath>& public_routes() {
  static const std::set<MethodPath> routes = {
      {"GET", "/api/v4/"},                             // the greeting
      {"GET", "/api/v4/auth/empresas"},                // the companies, to choose one
      {"POST", "/api/v4/auth/login"},                  //
      {"GET", "/api/v4/auth/pruebas"},                 // the test routes
      {"GET", "/api/v4/auth/fallar"},                  //
      {"GET", "/veltapi/v1/articulos/:numartcodigo"},  // the in-store price checker
      {"GET", "/veltapi/v1/cia"},                      //
  };
  return routes;
}

bool is_loyalty_route(const std::string& path) {
  return path.rfind("/api/v4/especiales/cso/", 0) == 0;
}

TEST(RouteAccess, EveryRouteIsPublicOnlyWhenListedAndOtherwiseBehindTheToken) {
  const auto router = InitRoutes();
  std::set<MethodPath> seen_public;
  for (const net::RouteInfo& r : router->routes()) {
    SCOPED_TRACE(r.method + " " + r.path);
    const bool listed = public_routes().count({r.method, r.path}) == 1;
    if (listed) {
      seen_public.insert({r.method, r.path});
      EXPECT_EQ(r.guards, kGuardNone);
      continue;
    }
    EXPECT_NE(r.guards & kGuardToken, 0u) << "a route outside the public list needs the token";
    EXPECT_EQ((r.guards & kGuardLoyalty) != 0, is_loyalty_route(r.path));
  }
  EXPECT_EQ(seen_public, public_routes()) << "a listed public route is gone";
}

// The bits describe what really runs: without a token, every guarded route
// is refused before its handler.
TEST(RouteAccess, EveryGuardedRouteRefusesARequestWithoutAToken) {
  testing::TempLog log;
  const auto router = InitRoutes();
  for (const net::RouteInfo& r : router->routes()) {
    if (r.guards == kGuardNone) continue;
    const std::string target = testing::filled_path(r.path);
    SCOPED_TRACE(r.method + " " + target);
    const net::Response answer =
        net::detail::serve_request(*router, net::Request::make(r.method, target, {}, "{}"));
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body,
              R"({"result":null,"error":"Es necesario enviar parametro \"token\" en header"})");
  }
}

TEST(RouteAccess, FilledPathsMatchTheirRoute) {
  EXPECT_EQ(testing::filled_path("/api/v4/inventario/tomainvv1/:numdoc"),
            "/api/v4/inventario/tomainvv1/X1");
  EXPECT_EQ(testing::filled_path("/a/:x/b/:y"), "/a/X1/b/X1");
  EXPECT_EQ(testing::filled_path("/api/v4/"), "/api/v4/");
}

}  // namespace
}  // namespace velt::http
