#include "net/serve_request.h"

namespace velt::net::detail {

Response serve_request(const Router& router, Request request, Match match) {
  Context ctx(std::move(request));
  try {
    router.serve(ctx, std::move(match));
  } catch (...) {
    if (!ctx.responded()) ctx.respond(500, std::string());
  }
  Response response = std::move(ctx.response());
  if (response.status == 0) response.status = 200;
  return response;
}

Response serve_request(const Router& router, Request request) {
  Match match = router.match(request.message);
  return serve_request(router, std::move(request), std::move(match));
}

}  // namespace velt::net::detail
