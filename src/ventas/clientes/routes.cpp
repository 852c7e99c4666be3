#include "ventas/clientes/routes.h"

#include "app/routekit/route.h"
#include "ventas/clientes/clientes.h"

namespace velt::clientes {

void DefRoutes(const http::Api& api) {
  using kit::Route;
  const http::Group g = api.group("ventas/clientes", http::Access::kToken);
  g.get("", kit::list("20")
                .Call(ops::kClientesList)
                .log("Error Clientes.List(): ")
                .doc("Searches the customers"));
  g.get(":id", Route<std::string>()
                   .path("id")
                   .Call(ops::kClientesGet)
                   .log("Error Clientes.Read(): ")
                   .doc("A customer"));
  g.post("", Route<Cliente>()
                 .body()
                 .validate(validate)
                 .Call(ops::kClientesCreate)
                 .log("Error Clientes.Create(): ")
                 .doc("Creates a customer"));
  // "tipo" wins over ":id": these never read a customer numbered "tipo".
  g.get("tipo", Route<std::string>().run(GetTipoCliente).doc("The customer types"));
  g.get("tipo/:id", Route<std::string>().path("id").run(setTipoCliente).doc("A customer type"));
  api.group("ventas", http::Access::kToken)
      .get("clientes-search", kit::list("100")
                                  .Call(ops::kClientesListAll)
                                  .log("Error Clientes.ListTodos(): ")
                                  .doc("Searches all the customers"));
}

}  // namespace velt::clientes
