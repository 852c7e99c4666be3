#include "ventas/notas/routes.h"

#include "app/routekit/schema.h"
#include "pkg/apiresp/apiresp.h"
#include "pkg/json/writer.h"
#include "ventas/notas/notas.h"

namespace velt::notas {

http::Endpoint post() {
  // Written by hand: a failure after the note exists answers its error
  // together with the created note's rows, which the frame's envelope of an
  // error cannot carry.
  // A note on a loyalty card is registered with the loyalty service.
  return http::Endpoint(
      [](net::Context& c, sesion::Snapshot session) {
        apireq::Req req = apireq::Req::NewReqTx(c, std::move(session));
        Nota nota;
        if (Result<void> bound = req.Bind(nota); !bound) return req.Answer(bound.error());
        const Creada out = nota.createNota(req);
        if (out.outcome) return req.Answer(out.rows);
        const Error& error = out.outcome.error();
        Object envelope;
        envelope.append("result", out.rows);
        envelope.append("error", Value(error.message));
        c.respond(apireq::status_of(error), json::write(Value(std::move(envelope))),
                  apiresp::kJsonContentType);
      },
      net::Runs::kOnOutsideWorkers, kit::body_doc<Nota>("Creates a sales note"));
}

void DefRoutes(const http::Api& api) {
  api.group("ventas", http::Access::kToken).post("notas", post());
}

}  // namespace velt::notas
