// Login, the company list, the supervisor check, token test, logout and the
// two component test calls.
#pragma once

#include <optional>
#include <vector>

#include "auth/records.h"
#include "pkg/apireq/apireq.h"
#include "pkg/result/result.h"

namespace velt::auth {

// The login's input rules; completes a bare company name with the root folder.
std::optional<Error> validacion(AuthRequest& r);

Result<LoginRes> iniciarSesion(AuthRequest& r, apireq::Req& req);
Result<std::optional<std::vector<Empresa>>> obtenerEmpresas(apireq::Req& req);
Result<Value> getPermisosSupervisor(AuthRequest& r, apireq::Req& req);
Result<Value> verificarToken(apireq::Req& req);
Result<Value> cerrarSesion(apireq::Req& req);
Result<Value> fallar(apireq::Req& req);
Result<Value> execPrueba(apireq::Req& req);

// True until the first successful login of the process.
bool PrimerLogin();

}  // namespace velt::auth
