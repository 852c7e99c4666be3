#include "inventario/articulos/routes.h"

#include "app/routekit/route.h"
#include "inventario/articulos/articulos.h"

namespace velt::articulos {

namespace {
using kit::Route;

http::RouteDoc picture_doc() {
  http::RouteDoc doc;
  doc.summary = "An article's picture";
  doc.answer = http::Answer::kFile;
  return doc;
}
}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("inventario", http::Access::kToken);
  g.get("articulos", kit::list("20")
                         .Call(ops::kArtsList)
                         .log("Error Articulos.List(): ")
                         .doc("Searches the articles"));
  g.get("articulo-search/:idupc", Route<std::string>()
                                      .path("idupc")
                                      .Call(ops::kArtsGet)
                                      .log("Error Articulos.Read(): ")
                                      .doc("An article by number or bar code"));
  g.get("articulo/foto/:idupc", http::Endpoint(getImagen, net::Runs::kOnWorkers, picture_doc()));
  g.get("articulo/existencias/:idupc", Route<std::string>()
                                           .path("idupc")
                                           .Call(ops::kArtsGetExistenciaArtAlmacenes)
                                           .log("Error Articulos.GetExistenciasAlm(): ")
                                           .doc("An article's stock in each warehouse"));
}

}  // namespace velt::articulos
