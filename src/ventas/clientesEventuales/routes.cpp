#include "ventas/clientesEventuales/routes.h"

#include "app/routekit/route.h"
#include "ventas/clientesEventuales/clientes_eventuales.h"

namespace velt::clienteseventuales {

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("ventas", http::Access::kToken);
  g.post("clienteseventuales", kit::Route<ClienteEventual>()
                                   .body()
                                   .validate(validate)
                                   .Call(ops::kEventualesCreate)
                                   .log("Error clientesEventuales.Create(): ")
                                   .doc("Creates a walk-in customer"));
}

}  // namespace velt::clienteseventuales
