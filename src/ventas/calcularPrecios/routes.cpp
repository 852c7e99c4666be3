#include "ventas/calcularPrecios/routes.h"

#include "app/routekit/route.h"
#include "ventas/calcularPrecios/calcular.h"

namespace velt::calcularprecios {

http::Endpoint getCalcular() {
  using C = CalcularPrecios;
  return kit::Route<C>()
      .Query("numart", &C::NumArt)
      .Query("unidad", &C::Unidad)
      .Query("formapago", &C::FormaPago)
      .Query("cantidad", &C::Cantidad)
      .Query("numcli", &C::NumCli)
      .Query("descuento", &C::Descuento)
      .Validate(validate)
      .Call(ops::kCalcularpreciosCalcular)
      .Log("Error CalcularPrecios.Calcular(): ")
      .Doc("An article's price for a customer, quantity and payment");
}

void DefRoutes(const http::Api& api) {
  api.group("ventas", http::Access::kToken).get("calcularprecios", getCalcular());
}

}  // namespace velt::calcularprecios
