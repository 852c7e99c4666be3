#include "especiales/cso/routes.h"

#include "app/routekit/route.h"
#include "app/sesion/login_step.h"
#include "especiales/cso/auth.h"

namespace velt::cso {

void DefRoutes(http::Group& api) {
  // Every login of a company with the loyalty module carries its credentials.
  sesion::SetLoginStep(
      [](const veltx::Instance& instance, sesion::Sesion& building, bool primer_login) {
        GetDatosNadroFromCia(instance, building, building.Folder, primer_login);
      });
  http::Group cso = api.group("especiales/cso/");
  cso.get("Login", kit::Route<LoginNadro>().Run(&LoginNadro::Login));
  // The card, patient, promotion and bonus-list routes follow here, in this
  // order: GetInfoPatient/:tarjeta, GetClienteFromVelt/:tarjeta, GetInfoCard/:q,
  // GetStatementPatientProducts/:tarjeta, ActivateCardUser, UpdatePatient/:tarjeta,
  // GetInfoPromocionProduct/:sku, promo/:numart, GetBonusProductList.
}

}  // namespace velt::cso
