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
    return record.Actualizar(r);
  });
}

}  // namespace

void DefRoutes(const http::Api& api) {
  const http::Group cso = api.group("especiales/cso/", http::Access::kLoyalty);
  cso.get("Login", kit::Route<LoginNadro>()
                       .Run(&LoginNadro::Login)
                       .Outside()
                       .Doc("Logs in to the loyalty service"));
  cso.get("GetInfoPatient/:tarjeta", kit::Route<GetInfoPatient>()
                                         .Path("tarjeta", &GetInfoPatient::NoTarjeta)
                                         .Run(&GetInfoPatient::Leer)
                                         .Outside()
                                         .Doc("A card's patient"));
  cso.get("GetClienteFromVelt/:tarjeta", kit::Route<std::string>()
                                             .Path("tarjeta")
                                             .Run(getClienteFromVelt)
                                             .Outside()
                                             .Doc("The customer that holds a card"));
  cso.get("GetInfoCard/:q", kit::Route<GetInfoCard>()
                                .Path("q", &GetInfoCard::NoTarjeta)
                                .Run(&GetInfoCard::GetInfoTarjeta)
                                .Outside()
                                .Doc("A card's details"));
  cso.get("GetStatementPatientProducts/:tarjeta",
          kit::Route<GetStatementPatientProducts>()
              .Path("tarjeta", &GetStatementPatientProducts::NoTarjeta)
              .Run(&GetStatementPatientProducts::Leer)
              .Outside()
              .Doc("A patient's statement of products"));
  cso.post("ActivateCardUser", kit::Route<ActivateCardUser>()
                                   .Body()
                                   .Validate(validateNewCli)
                                   .Run(&ActivateCardUser::Activar)
                                   .Outside()
                                   .Doc("Activates a card for a patient"));
  cso.post("UpdatePatient/:tarjeta",
           http::Endpoint(actualizarPaciente, net::Runs::kOnOutsideWorkers,
                          kit::BodyDoc<UpdatePatient>("Updates a card's patient")));
  cso.get("GetInfoPromocionProduct/:sku", kit::Route<GetInfoPromocionProduct>()
                                              .Path("sku", &GetInfoPromocionProduct::Sku)
                                              .Run(&GetInfoPromocionProduct::Leer)
                                              .Outside()
                                              .Doc("A product's promotion"));
  cso.get("promo/:numart", kit::Route<std::string>()
                               .Path("numart")
                               .Call(ops::kNadroArtTienePromo)
                               .Log("Error CSO Articulos.ArtTienePromo(): ")
                               .Doc("Whether an article has a promotion"));
  cso.post("GetBonusProductList", kit::Route<GetBonusProductList>()
                                      .Body()
                                      .Run(&GetBonusProductList::Leer)
                                      .Outside()
                                      .Doc("The bonus products a sale earns"));
}

}  // namespace velt::cso
