#include "auth/routes.h"

#include "app/routekit/route.h"
#include "app/settings/settings.h"
#include "auth/auth.h"

namespace velt::auth {

namespace {
using kit::Route;

void RootFolder(std::string& param, const apireq::Req&) {
  param = settings::Get().RootFolder;
}
}  // namespace

void DefRoutes(const http::Api& api) {
  // Anyone may list the companies, log in and call the test routes.
  const http::Group g = api.group("auth", http::Access::kOpen);
  g.get("/fallar", Route<std::string>()
                       .CallByName("fallar")
                       .Log("Error auth.Fallar(): ")
                       .Decode(kit::Unread())
                       .Doc("Makes the component fail, to test error answers"));
  g.get("/pruebas", Route<std::string>()
                        .CallByName("getCurDir")
                        .Decode(kit::Unread())
                        .Doc("The component's current folder"));
  g.get("/empresas", Route<std::string>()
                         .Fill(RootFolder)
                         .Call(ops::kAuthGetEmpresas)
                         .Fresh()
                         .Log("Error auth.getEmpresas(): ")
                         .Decode(conAlmacenes)
                         .Doc("The companies with their warehouses"));
  // A login to a company with the loyalty module also logs in to the loyalty
  // service: logins wait on it with the other outside exchanges.
  g.post("/login", Route<AuthRequest>()
                       .Body()
                       .Validate(validacion)
                       .Run(iniciarSesion)
                       .Outside()
                       .Doc("Logs in to a company: answers the session token", {429}));
  const http::Group session = api.group("auth", http::Access::kToken);
  session.get("/verify",
              Route<std::string>().Local(verificarToken).Doc("Checks the session token"));
  session.post(
      "/permisos",
      Route<AuthRequest>().Body().Run(getPermisosSupervisor).Doc("A supervisor's permissions"));
  session.get("/logout",
              Route<std::string>().Local(cerrarSesion).Doc("Logs out: ends the session"));
}

}  // namespace velt::auth
