#include "especiales/cso/routes.h"

#include "app/routekit/route.h"
#include "especiales/cso/articulos.h"
#include "especiales/cso/auth.h"
#include "especiales/cso/clientes.h"
#include "especiales/cso/service.h"
#include "especiales/cso/ventas.h"

namespace velt::cso {

namespace {

// The card number of the path goes in first; the body's "paciente" may
// then replace it with a "membresia" of its own.
void actualizarPaciente(net::Context& c, sesion::Snapshot session) {
  apireq::Req req = apireq::Req::NewReqTx(c, std::move(session));
  req.Call([&](apireq::Req& r) -> Result<Value> {
    UpdatePatient record;
    record.Paciente.Membresia = c.param("tarjeta");
    if (Result<void> bound = r.Bind(record); !bound) return bound.error();
    if (Result<void> valid = validateUpdCli(record); !valid) return valid.error();
    return record.actualizar(r);
  });
}

}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group cso = api.group("especiales/cso/", http::Access::kLoyalty);
  cso.get("Login", kit::Route<LoginNadro>()
                       .run(&LoginNadro::Login)
                       .outside()
                       .doc("Logs in to the loyalty service"));
  cso.get("GetInfoPatient/:tarjeta", kit::Route<GetInfoPatient>()
                                         .path("tarjeta", &GetInfoPatient::NoTarjeta)
                                         .run(&GetInfoPatient::leer)
                                         .outside()
                                         .doc("A card's patient"));
  cso.get("GetClienteFromVelt/:tarjeta", kit::Route<std::string>()
                                             .path("tarjeta")
                                             .run(getClienteFromVelt)
                                             .outside()
                                             .doc("The customer that holds a card"));
  cso.get("GetInfoCard/:q", kit::Route<GetInfoCard>()
                                .path("q", &GetInfoCard::NoTarjeta)
                                .run(&GetInfoCard::GetInfoTarjeta)
                                .outside()
                                .doc("A card's details"));
  cso.get("GetStatementPatientProducts/:tarjeta",
          kit::Route<GetStatementPatientProducts>()
              .path("tarjeta", &GetStatementPatientProducts::NoTarjeta)
              .run(&GetStatementPatientProducts::leer)
              .outside()
              .doc("A patient's statement of products"));
  cso.post("ActivateCardUser", kit::Route<ActivateCardUser>()
                                   .body()
                                   .validate(validateNewCli)
                                   .run(&ActivateCardUser::activar)
                                   .outside()
                                   .doc("Activates a card for a patient"));
  cso.post("UpdatePatient/:tarjeta",
           http::Endpoint(actualizarPaciente, net::Runs::kOnOutsideWorkers,
                          kit::body_doc<UpdatePatient>("Updates a card's patient")));
  cso.get("GetInfoPromocionProduct/:sku", kit::Route<GetInfoPromocionProduct>()
                                              .path("sku", &GetInfoPromocionProduct::Sku)
                                              .run(&GetInfoPromocionProduct::leer)
                                              .outside()
                                              .doc("A product's promotion"));
  cso.get("promo/:numart", kit::Route<std::string>()
                               .path("numart")
                               .Call(ops::kNadroArtTienePromo)
                               .log("Error CSO Articulos.ArtTienePromo(): ")
                               .doc("Whether an article has a promotion"));
  cso.post("GetBonusProductList", kit::Route<GetBonusProductList>()
                                      .body()
                                      .run(&GetBonusProductList::leer)
                                      .outside()
                                      .doc("The bonus products a sale earns"));
}

}  // namespace velt::cso
