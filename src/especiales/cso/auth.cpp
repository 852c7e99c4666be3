#include "especiales/cso/auth.h"

#include <stdexcept>

#include "app/settings/settings.h"
#include "especiales/cso/call_log.h"
#include "especiales/cso/credentials.h"
#include "especiales/cso/promos.h"
#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"
#include "especiales/cso/soap.h"

namespace velt::cso {

void GetDatosNadroFromCia(const veltx::Instance& instance, sesion::Sesion& building,
                          const std::string& folder, bool primer_login) {
  const std::optional<CompanyCredentials> credentials = read_company_credentials(instance);
  if (!credentials) return;  // no loyalty module: the session stays outside the loyalty routes
  // The selector travels with the session: every loyalty call made for it
  // goes to this company's endpoint, whatever other companies log in.
  building.CSO.NadroUrlWs = credentials->nadrourlws;
  building.CSO.NadroUsr = credentials->nadrousr;
  building.CSO.NadroPsw = credentials->nadropsw;
  building.CSO.IdCadena = credentials->idcadena;
  building.CSO.IdSucursal = credentials->idsucursal;
  building.CSO.IdSesion.clear();  // a new session has no service session yet
  if (primer_login) LeerPromosNadro(folder);
}

Result<Value> LoginNadro::Login(apireq::Req& req) {
  const sesion::Sesion* s = req.sesion();
  if (s == nullptr) throw std::logic_error("cso Login on a request without a session");
  Xmlns = settings::get().NadroNamespace;
  Usuario = s->CSO.NadroUsr;
  Password = s->CSO.NadroPsw;
  CodigoCadena = s->CSO.IdCadena;
  CodigoSucursal = s->CSO.IdSucursal;

  const Result<Answer> answer = CallWsNadro(s->CSO.NadroUrlWs, "Login", *this);
  if (!answer) return exchange_failure(answer.error());  // its line is written
  const Value result = XmlToMapRows(answer.value().text);
  if (Result<void> accepted = refused(req, result, "Error Nadro Login(): "); !accepted) {
    return accepted.error();
  }
  const Result<std::string> found = service_text(result, "Sesion");
  if (!found) return found.error();
  const std::string& id_sesion = found.value();

  // The write-back is what makes every later request of this session carry
  // the new id; only the id is written, so a change another request made
  // meanwhile (the cloud token) stays.
  sesion::Lista().GuardarSesion(s->Token,
                                [&](sesion::Sesion& stored) { stored.CSO.IdSesion = id_sesion; });
  guardarDatosNadroWSLog("1", id_sesion, s->CSO.IdSucursal, s->NumAlm, "", "", "",
                         answer.value().text, s->NumUser, s->VeltX);
  return Value("OK");
}

}  // namespace velt::cso
