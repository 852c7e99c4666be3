#include "inventario/movimientos/routes.h"

#include <optional>

#include "app/routekit/route.h"
#include "inventario/movimientos/movimientos.h"

namespace velt::movimientos {

namespace {
using kit::Case;
using kit::Route;
}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("movimientos", http::Access::kToken);
  g.get("/tipos", Route<std::string>()
                      .Query("es", Case::kUpper)
                      .Call(ops::kMovimientosListConcinv)
                      .Log("Error Movimientos.ListTipos(): ")
                      .Doc("The kinds of stock movement"));
  g.get("/", Route<Search>()
                 .Query("numart", &Search::Numart, std::nullopt, Case::kUpper)
                 .Query("tipodoc", &Search::Tipodoc, std::nullopt, Case::kUpper)
                 .Query("es", &Search::Es, std::nullopt, Case::kUpper)
                 .Query("limit", &Search::Limit, "100")
                 .Query("offset", &Search::Offset, "0")
                 .Call(ops::kMovimientosListMinvXart)
                 .Log("Error Movimientos.List(): ")
                 .Doc("An article's stock movements"));
  g.post("/entrada", Route<Movimiento>()
                         .Body()
                         .Validate(validate)
                         .Call(ops::kMovimientosCreateEntrada)
                         .Log("Error Movimientos.CreateEntrada(): ")
                         .Decode(kit::Text())
                         .Doc("Records stock coming in"));
  g.post("/salida", Route<Movimiento>()
                        .Body()
                        .Validate(validate)
                        .Call(ops::kMovimientosCreateSalida)
                        .Log("Error Movimientos.CreateSalida(): ")
                        .Decode(kit::Text())
                        .Doc("Records stock going out"));
}

}  // namespace velt::movimientos
