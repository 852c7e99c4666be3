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
  g.get(
      "/fallar",
      Route<std::string>().CallByName("fallar").Log("Error auth.Fallar(): ").Decode(kit::Unread()));
  g.get("/pruebas", Route<std::string>().CallByName("getCurDir").Decode(kit::Unread()));
  g.get("/empresas", Route<std::string>()
                         .Fill(RootFolder)
                         .Call("Auth", "getEmpresas")
                         .Fresh()
                         .Log("Error auth.getEmpresas(): ")
                         .Decode(conAlmacenes));
  // A login to a company with the loyalty module also logs in to the loyalty
  // service: logins wait on it with the other outside exchanges.
  g.post("/login",
         Route<AuthRequest>().Body().Tx().Validate(validacion).Run(iniciarSesion).Outside());
  g.use(middleware::VerifyJWTMiddleware());
  g.get("/verify", Route<std::string>().Local(verificarToken));
  g.post("/permisos", Route<AuthRequest>().Body().Run(getPermisosSupervisor));
  g.get("/logout", Route<std::string>().Local(cerrarSesion));
}

}  // namespace velt::auth
