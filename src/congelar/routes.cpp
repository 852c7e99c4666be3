#include "congelar/routes.h"

#include "app/routekit/route.h"

namespace velt::congelar {

void DefRoutes(http::Group& api) {
  // Both paths freeze documents and stock movements alike; the year goes to
  // the ERP unchecked, and its answer comes back as it is, of whatever kind.
  const http::Endpoint documMovim = kit::Route<std::string>()
                                        .Path("year")
                                        .Call("CongelarDBF", "CongelarDocumMovim")
                                        .Log("Error Congelar.DocumMovim")
                                        .Decode(kit::Unread())
                                        .Doc("Freezes the documents and stock movements of a year");
  api.get("congelarDocumMovim/:year", documMovim);
  api.get("congelarMinv/:year", documMovim);
}

}  // namespace velt::congelar
