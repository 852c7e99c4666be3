#include "inventario/historialprecios/routes.h"

#include "app/routekit/route.h"

namespace velt::historialprecios {

http::Endpoint lst() {
  return kit::List("100")
      .Call(ops::kHistPrecList)
      .Log("Error HistorialPrecios.List(): ")
      .Doc("Searches the price history");
}

void DefRoutes(const http::Api& api) {
  api.group("historialprecios", http::Access::kToken).get("", lst());
}

}  // namespace velt::historialprecios
