#include "congelar/routes.h"

#include "app/routekit/route.h"

namespace velt::congelar {

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("", http::Access::kToken);
  // Both paths freeze documents and stock movements alike; the year goes to
  // the ERP unchecked, and its answer comes back as it is, of whatever kind.
  const http::Endpoint documMovim = kit::Route<std::string>()
                                        .path("year")
                                        .Call(ops::kCongelarDocumMovim)
                                        .log("Error Congelar.DocumMovim")
                                        .decode(kit::unread())
                                        .doc("Freezes the documents and stock movements of a year");
  g.get("congelarDocumMovim/:year", documMovim);
  g.get("congelarMinv/:year", documMovim);
}

}  // namespace velt::congelar
