#include "inventario/tomainv_v1/routes.h"

#include "app/routekit/route.h"
#include "inventario/tomainv_v1/tomainv_v1.h"

namespace velt::tomainvv1 {

namespace {
using kit::Route;
}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("inventario", http::Access::kToken);
  g.get("tomainvv1", kit::list("20")
                         .Call(ops::kTomainvV1ListDocs)
                         .log("Error TomaInv_v1.ListDocs(): ")
                         .doc("Searches the stock count documents")
                         .decode(kit::rows_then(cant_numerica)));
  g.get("tomainvv1/:numdoc", Route<std::string>()
                                 .path("numdoc")
                                 .Call(ops::kTomainvV1Get)
                                 .log("Error TomaInv_v1.Get(): ")
                                 .doc("A stock count document")
                                 .decode(kit::rows_then(cant_numerica)));
  g.post("tomainvv1", Route<TomaInvV1>()
                          .body()
                          .validate(validacion)
                          .Call(ops::kTomainvV1Create)
                          .log("Error TomaInv_v1.Create(): ")
                          .doc("Creates a stock count document"));
  // The document named by the path is the one replaced, whatever the body
  // says; its lines are the ERP's to check.
  g.put("tomainvv1/:numdoc", Route<TomaInvV1>()
                                 .body()
                                 .path("numdoc", &TomaInvV1::NumDoc)
                                 .Call(ops::kTomainvV1Update)
                                 .log("Error TomaInv_v1.Update(): ")
                                 .doc("Replaces a stock count document"));
}

}  // namespace velt::tomainvv1
