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
                      .query("es", Case::kUpper)
                      .Call(ops::kMovimientosListConcinv)
                      .log("Error Movimientos.ListTipos(): ")
                      .doc("The kinds of stock movement"));
  g.get("/", Route<Search>()
                 .query("numart", &Search::Numart, std::nullopt, Case::kUpper)
                 .query("tipodoc", &Search::Tipodoc, std::nullopt, Case::kUpper)
                 .query("es", &Search::Es, std::nullopt, Case::kUpper)
                 .query("limit", &Search::Limit, "100")
                 .query("offset", &Search::Offset, "0")
                 .Call(ops::kMovimientosListMinvXart)
                 .log("Error Movimientos.List(): ")
                 .doc("An article's stock movements"));
  g.post("/entrada", Route<Movimiento>()
                         .body()
                         .validate(validate)
                         .Call(ops::kMovimientosCreateEntrada)
                         .log("Error Movimientos.CreateEntrada(): ")
                         .decode(kit::text())
                         .doc("Records stock coming in"));
  g.post("/salida", Route<Movimiento>()
                        .body()
                        .validate(validate)
                        .Call(ops::kMovimientosCreateSalida)
                        .log("Error Movimientos.CreateSalida(): ")
                        .decode(kit::text())
                        .doc("Records stock going out"));
}

}  // namespace velt::movimientos
