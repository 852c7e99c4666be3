#include "net/serve_request.h"

#include <algorithm>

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
  const auto target = request.message.target();
  const auto method = request.message.method_string();
  const std::string_view path(target.data(), std::min(target.find('?'), target.size()));
  Match match = router.match(std::string_view(method.data(), method.size()), path);
  return serve_request(router, std::move(request), std::move(match));
}

}  // namespace velt::net::detail
