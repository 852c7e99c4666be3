#include "inventario/articulos/routes.h"

#include "app/routekit/route.h"
#include "inventario/articulos/articulos.h"

namespace velt::articulos {

namespace {
using kit::Route;

http::RouteDoc PictureDoc() {
  http::RouteDoc doc;
  doc.summary = "An article's picture";
  doc.answer = http::Answer::kFile;
  return doc;
}
}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("inventario", http::Access::kToken);
  g.get("articulos", kit::List("20")
                         .Call(ops::kArtsList)
                         .Log("Error Articulos.List(): ")
                         .Doc("Searches the articles"));
  g.get("articulo-search/:idupc", Route<std::string>()
                                      .Path("idupc")
                                      .Call(ops::kArtsGet)
                                      .Log("Error Articulos.Read(): ")
                                      .Doc("An article by number or bar code"));
  g.get("articulo/foto/:idupc", http::Endpoint(getImagen, net::Runs::kOnWorkers, PictureDoc()));
  g.get("articulo/existencias/:idupc", Route<std::string>()
                                           .Path("idupc")
                                           .Call(ops::kArtsGetExistenciaArtAlmacenes)
                                           .Log("Error Articulos.GetExistenciasAlm(): ")
                                           .Doc("An article's stock in each warehouse"));
}

}  // namespace velt::articulos
