#include "compras/proveedores/routes.h"

#include "app/routekit/route.h"

namespace velt::proveedores {

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("compras", http::Access::kToken);
  g.get("proveedores", kit::list("20")
                           .Call(ops::kProveedoresList)
                           .log("Error proveedores.List(): ")
                           .doc("Searches the suppliers"));
}

}  // namespace velt::proveedores
