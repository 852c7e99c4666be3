#include "especiales/cso/routes.h"

#include "especiales/cso/auth.h"

namespace velt::cso {

void DefRoutes(http::Group& api) {
  http::Group cso = api.group("especiales/cso/");
  cso.get("Login", login);
  // The card, patient, promotion and bonus-list routes follow here, in this
  // order: GetInfoPatient/:tarjeta, GetClienteFromVelt/:tarjeta, GetInfoCard/:q,
  // GetStatementPatientProducts/:tarjeta, ActivateCardUser, UpdatePatient/:tarjeta,
  // GetInfoPromocionProduct/:sku, promo/:numart, GetBonusProductList.
}

}  // namespace velt::cso
