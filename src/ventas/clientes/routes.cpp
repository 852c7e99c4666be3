#include "ventas/clientes/routes.h"

#include "app/routekit/route.h"
#include "ventas/clientes/clientes.h"

namespace velt::clientes {

void DefRoutes(const http::Api& api) {
  using kit::Route;
  const http::Group g = api.group("ventas/clientes", http::Access::kToken);
  g.get("", kit::List("20")
                .Call(ops::kClientesList)
                .Log("Error Clientes.List(): ")
                .Doc("Searches the customers"));
  g.get(":id", Route<std::string>()
                   .Path("id")
                   .Call(ops::kClientesGet)
                   .Log("Error Clientes.Read(): ")
                   .Doc("A customer"));
  g.post("", Route<Cliente>()
                 .Body()
                 .Validate(validate)
                 .Call(ops::kClientesCreate)
                 .Log("Error Clientes.Create(): ")
                 .Doc("Creates a customer"));
  // "tipo" wins over ":id": these never read a customer numbered "tipo".
  g.get("tipo", Route<std::string>().Run(GetTipoCliente).Doc("The customer types"));
  g.get("tipo/:id", Route<std::string>().Path("id").Run(setTipoCliente).Doc("A customer type"));
  api.group("ventas", http::Access::kToken)
      .get("clientes-search", kit::List("100")
                                  .Call(ops::kClientesListAll)
                                  .Log("Error Clientes.ListTodos(): ")
                                  .Doc("Searches all the customers"));
}

}  // namespace velt::clientes
