#include "app/middleware/cors.h"

namespace velt::middleware {

net::Handler CORSMiddleware() {
  return [](net::Context& ctx) {
    ctx.set_header("Access-Control-Allow-Origin", "*");
    ctx.set_header("Access-Control-Allow-Headers", "Origin, Content-Type, Accept, token");
    ctx.set_header("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, OPTIONS");
    ctx.set_header("Connection", "keep-alive");
    if (ctx.method() == "OPTIONS") {
      ctx.respond(200, std::string());
      ctx.abort();
      return;
    }
    ctx.next();
  };
}

}  // namespace velt::middleware
