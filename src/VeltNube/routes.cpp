#include "VeltNube/routes.h"

#include <functional>

#include "VeltNube/veltnube.h"
#include "app/routekit/route.h"

namespace velt::veltnube {

void DefRoutes(const http::Api& api) {
  const http::Group g = api.group("veltnube", http::Access::kToken);
  g.get("/exec/:uid", kit::Route<VeltNubeSql>()
                          .path("uid", &VeltNubeSql::Uid)
                          .run(std::mem_fn(&VeltNubeSql::exectQuery))
                          .outside()
                          .doc("Runs a query on the cloud's database"));
}

}  // namespace velt::veltnube
