#include "compras/proveedores/routes.h"

#include "app/routekit/route.h"

namespace velt::proveedores {

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("compras", http::Access::kToken);
  g.get("proveedores", kit::List("20")
                           .Call(ops::kProveedoresList)
                           .Log("Error proveedores.List(): ")
                           .Doc("Searches the suppliers"));
}

}  // namespace velt::proveedores
