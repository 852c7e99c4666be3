#include "app/httpserver/serve_request.h"

namespace velt::http::detail {

Response serve_request(const Router& router, Request request) {
  Context ctx(std::move(request));
  try {
    router.serve(ctx);
  } catch (...) {
    if (!ctx.responded()) ctx.respond(500, std::string());
  }
  Response response = std::move(ctx.response());
  if (response.status == 0) response.status = 200;
  return response;
}

}  // namespace velt::http::detail
