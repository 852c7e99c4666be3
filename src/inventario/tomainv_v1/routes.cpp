#include "inventario/tomainv_v1/routes.h"

#include "app/routekit/route.h"
#include "inventario/tomainv_v1/tomainv_v1.h"

namespace velt::tomainvv1 {

namespace {
using kit::Route;
}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("inventario", http::Access::kToken);
  g.get("tomainvv1", kit::List("20")
                         .Call(ops::kTomainvV1ListDocs)
                         .Log("Error TomaInv_v1.ListDocs(): ")
                         .Doc("Searches the stock count documents")
                         .Decode(kit::RowsThen(CantNumerica)));
  g.get("tomainvv1/:numdoc", Route<std::string>()
                                 .Path("numdoc")
                                 .Call(ops::kTomainvV1Get)
                                 .Log("Error TomaInv_v1.Get(): ")
                                 .Doc("A stock count document")
                                 .Decode(kit::RowsThen(CantNumerica)));
  g.post("tomainvv1", Route<TomaInvV1>()
                          .Body()
                          .Validate(validacion)
                          .Call(ops::kTomainvV1Create)
                          .Log("Error TomaInv_v1.Create(): ")
                          .Doc("Creates a stock count document"));
  // The document named by the path is the one replaced, whatever the body
  // says; its lines are the ERP's to check.
  g.put("tomainvv1/:numdoc", Route<TomaInvV1>()
                                 .Body()
                                 .Path("numdoc", &TomaInvV1::NumDoc)
                                 .Call(ops::kTomainvV1Update)
                                 .Log("Error TomaInv_v1.Update(): ")
                                 .Doc("Replaces a stock count document"));
}

}  // namespace velt::tomainvv1
