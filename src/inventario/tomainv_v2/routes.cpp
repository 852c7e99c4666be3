#include "inventario/tomainv_v2/routes.h"

#include "app/routekit/route.h"
#include "inventario/tomainv_v2/tomainv_v2.h"

namespace velt::tomainvv2 {

namespace {
using kit::Route;
}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("inventario", http::Access::kToken);
  // Reading takes the article number as typed: the ERP matches it as given.
  g.get("tomainvv2", Route<Conteo>()
                         .query("q", &Conteo::NumArt)
                         .query("numalm", &Conteo::NumAlm)
                         .Call(ops::kTomaInvV2Get)
                         .log("Error TomaInv_v2.Get(): ")
                         .doc("An article's count in a warehouse"));
  g.post("tomainvv2", Route<Conteo>()
                          .body()
                          .validate(validacion)
                          .Call(ops::kTomaInvV2Create)
                          .log("Error TomaInv_v2.Create(): ")
                          .doc("Records an article's count"));
}

}  // namespace velt::tomainvv2
