#include "inventario/historialprecios/routes.h"

#include "app/routekit/route.h"

namespace velt::historialprecios {

http::Endpoint lst() {
  return kit::list("100")
      .Call(ops::kHistPrecList)
      .log("Error HistorialPrecios.List(): ")
      .doc("Searches the price history");
}

void DefRoutes(const http::Api& api) {
  api.group("historialprecios", http::Access::kToken).get("", lst());
}

}  // namespace velt::historialprecios
