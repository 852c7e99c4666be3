#include "ventas/clientesEventuales/routes.h"

#include "app/routekit/route.h"
#include "ventas/clientesEventuales/clientes_eventuales.h"

namespace velt::clienteseventuales {

void DefRoutes(http::Group& api) {
  api.post("ventas/clienteseventuales", kit::Route<ClienteEventual>()
                                            .Body()
                                            .Tx()
                                            .Validate(validate)
                                            .Call("Eventuales", "Create")
                                            .Log("Error clientesEventuales.Create(): ")
                                            .Doc("Creates a walk-in customer"));
}

}  // namespace velt::clienteseventuales
