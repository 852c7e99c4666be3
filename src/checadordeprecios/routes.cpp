#include "checadordeprecios/routes.h"

#include "app/apireq/apireq.h"
#include "checadordeprecios/checador.h"
#include "pkg/apiresp/apiresp.h"
#include "pkg/json/writer.h"

namespace velt::checadordeprecios {

namespace {

// The devices read bare objects, not the envelope: the operation's object
// with 200, or {"msg": error} with 404 whatever went wrong.
template <Result<Value> (*Op)(const Checador&, apireq::Req&)>
void responder(net::Context& ctx, const Checador& c) {
  apireq::Req req = apireq::Req::NewReq(ctx);
  Result<Value> out = Op(c, req);
  if (!out) {
    Object failure;
    failure.set("msg", Value(out.error().message));
    ctx.respond(404, json::write(Value(std::move(failure))), apiresp::kJsonContentType);
    return;
  }
  ctx.respond(200, json::write(out.value()), apiresp::kJsonContentType);
}

void getArticulo(net::Context& ctx, sesion::Snapshot) {
  responder<GetArticulo>(ctx, Checador{ctx.param("numartcodigo")});
}

void getCia(net::Context& ctx, sesion::Snapshot) {
  responder<GetCia>(ctx, Checador{});
}

http::Endpoint bare(http::ApiHandler h, std::string_view summary) {
  http::RouteDoc doc;
  doc.summary = summary;
  doc.answer = http::Answer::kBareJson;
  return http::Endpoint(std::move(h), net::Runs::kOnWorkers, std::move(doc));
}

}  // namespace

void DefRoutes(const http::Api& api) {
  // In-store devices call these without a token.
  const http::Group checador = api.group_at("veltapi/v1/", http::Access::kOpen);
  checador.get("articulos/:numartcodigo", bare(getArticulo, "An article's price"));
  checador.get("cia", bare(getCia, "The company's name and details"));
}

}  // namespace velt::checadordeprecios
