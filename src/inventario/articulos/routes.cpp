#include "inventario/articulos/routes.h"

#include "app/routekit/route.h"
#include "inventario/articulos/articulos.h"

namespace velt::articulos {

namespace {
using kit::Route;
}  // namespace

void DefRoutes(http::Group& api) {
  http::Group g = api.group("/inventario");
  g.get("articulos", kit::List("20").Call("Arts", "List").Log("Error Articulos.List(): "));
  g.get("articulo-search/:idupc",
        Route<std::string>().Path("idupc").Call("Arts", "Get").Log("Error Articulos.Read(): "));
  g.get("articulo/foto/:idupc", getImagen);
  g.get("articulo/existencias/:idupc", Route<std::string>()
                                           .Path("idupc")
                                           .Call("Arts", "GetExistenciaArtAlmacenes")
                                           .Log("Error Articulos.GetExistenciasAlm(): "));
}

}  // namespace velt::articulos
