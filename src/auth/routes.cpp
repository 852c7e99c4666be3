#include "auth/routes.h"

#include "app/routekit/route.h"
#include "app/settings/settings.h"
#include "auth/auth.h"

namespace velt::auth {

namespace {
using kit::Route;

void fill_root_folder(std::string& param, const apireq::Req&) {
  param = settings::get().RootFolder;
}
}  // namespace

void DefRoutes(const http::Api& api) {
  // Anyone may list the companies, log in and call the test routes.
  const http::Group g = api.group("auth", http::Access::kOpen);
  g.get("/fallar", Route<std::string>()
                       .call_by_name("fallar")
                       .log("Error auth.Fallar(): ")
                       .decode(kit::unread())
                       .doc("Makes the component fail, to test error answers"));
  g.get("/pruebas", Route<std::string>()
                        .call_by_name("getCurDir")
                        .decode(kit::unread())
                        .doc("The component's current folder"));
  g.get("/empresas", Route<std::string>()
                         .fill(fill_root_folder)
                         .Call(ops::kAuthGetEmpresas)
                         .fresh()
                         .log("Error auth.getEmpresas(): ")
                         .decode(conAlmacenes)
                         .doc("The companies with their warehouses"));
  // Logins have places of their own: no slow component route, cloud query
  // or loyalty exchange of other users keeps anyone from logging in.
  g.post("/login", Route<AuthRequest>()
                       .body()
                       .validate(validacion)
                       .run(iniciarSesion)
                       .reserved()
                       .doc("Logs in to a company: answers the session token", {429}));
  const http::Group session = api.group("auth", http::Access::kToken);
  session.get("/verify",
              Route<std::string>().local(verificarToken).doc("Checks the session token"));
  session.post(
      "/permisos",
      Route<AuthRequest>().body().run(getPermisosSupervisor).doc("A supervisor's permissions"));
  session.get("/logout",
              Route<std::string>().local(cerrarSesion).doc("Logs out: ends the session"));
}

}  // namespace velt::auth
