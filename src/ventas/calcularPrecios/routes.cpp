#include "ventas/calcularPrecios/routes.h"

#include "app/routekit/route.h"
#include "ventas/calcularPrecios/calcular.h"

namespace velt::calcularprecios {

http::Endpoint getCalcular() {
  using C = CalcularPrecios;
  return kit::Route<C>()
      .query("numart", &C::NumArt)
      .query("unidad", &C::Unidad)
      .query("formapago", &C::FormaPago)
      .query("cantidad", &C::Cantidad)
      .query("numcli", &C::NumCli)
      .query("descuento", &C::Descuento)
      .validate(validate)
      .Call(ops::kCalcularpreciosCalcular)
      .log("Error CalcularPrecios.Calcular(): ")
      .doc("An article's price for a customer, quantity and payment");
}

void DefRoutes(const http::Api& api) {
  api.group("ventas", http::Access::kToken).get("calcularprecios", getCalcular());
}

}  // namespace velt::calcularprecios
