#include "inventario/historialprecios/routes.h"

#include "app/routekit/route.h"

namespace velt::historialprecios {

http::Endpoint lst() {
  return kit::List("100")
      .Call("HistPrec", "List")
      .Log("Error HistorialPrecios.List(): ")
      .Doc("Searches the price history");
}

}  // namespace velt::historialprecios
