#include "auth/routes.h"

#include "app/middleware/access.h"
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

void DefRoutes(http::Group& api) {
  http::Group g = api.group("/auth");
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
                         .Call("Auth", "getEmpresas")
                         .Fresh()
                         .Log("Error auth.getEmpresas(): ")
                         .Decode(conAlmacenes)
                         .Doc("The companies with their warehouses"));
  // A login to a company with the loyalty module also logs in to the loyalty
  // service: logins wait on it with the other outside exchanges.
  g.post("/login", Route<AuthRequest>()
                       .Body()
                       .Tx()
                       .Validate(validacion)
                       .Run(iniciarSesion)
                       .Outside()
                       .Doc("Logs in to a company: answers the session token", {429}));
  g.use(middleware::VerifyJWTMiddleware(), http::kGuardToken);
  g.get("/verify", Route<std::string>().Local(verificarToken).Doc("Checks the session token"));
  g.post("/permisos",
         Route<AuthRequest>().Body().Run(getPermisosSupervisor).Doc("A supervisor's permissions"));
  g.get("/logout", Route<std::string>().Local(cerrarSesion).Doc("Logs out: ends the session"));
}

}  // namespace velt::auth
