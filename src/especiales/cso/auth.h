// The company's loyalty credentials (read into each new session at login)
// and the service login that opens a session with the loyalty service.
#pragma once

#include <string>

#include "app/apireq/apireq.h"
#include "app/sesion/sesion.h"
#include "app/veltx/instance.h"
#include "net/context.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::cso {

// Asks the backend component whether the company has the loyalty module and
// copies its credentials, endpoint selector included, into the session being
// built; inside the first-login window starts the company's promotion
// refresh. A company without the module leaves the
// session's loyalty fields empty. A failed call or an answer of any other
// shape throws, so that the login ends as a server error and stores nothing.
void GetDatosNadroFromCia(const veltx::Instance& instance, sesion::Sesion& building,
                          const std::string& folder, bool primer_login);

// The body of the service's Login operation.
struct LoginNadro {
  std::string Xmlns;
  std::string Usuario;
  std::string Password;
  std::string CodigoCadena;
  std::string CodigoSucursal;

  // Opens a service session with the request session's credentials and keeps
  // its id in the stored session: "OK", or the service's message.
  Result<Value> Login(apireq::Req& req);
};
VELT_RECORD_AS(LoginNadro, "Login", VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr),
               VELT_F(Usuario, "usuario"), VELT_F(Password, "password", rec::kJsonSkip),
               VELT_F(CodigoCadena, "codigocadena"), VELT_F(CodigoSucursal, "codigosucursal"));

}  // namespace velt::cso
