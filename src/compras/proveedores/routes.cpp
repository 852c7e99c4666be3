#include "compras/proveedores/routes.h"

#include "app/routekit/route.h"

namespace velt::proveedores {

void DefRoutes(http::Group& api) {
  api.get("compras/proveedores", kit::List("20")
                                     .Call("Proveedores", "List")
                                     .Log("Error proveedores.List(): ")
                                     .Doc("Searches the suppliers"));
}

}  // namespace velt::proveedores
