// Login, the company list, the supervisor check, token test and logout.
#pragma once

#include "app/apireq/apireq.h"
#include "app/veltx/veltx.h"
#include "auth/records.h"
#include "pkg/json/value.h"
#include "pkg/result/result.h"

namespace velt::auth {

// The login's input rules; completes a bare company name with the root folder.
Result<void> validacion(AuthRequest& r);

Result<Value> iniciarSesion(AuthRequest& r, apireq::Req& req);
// The companies' rows of Auth.getEmpresas, each with its warehouses.
Result<Value> conAlmacenes(apireq::Req& req, const veltx::Answer& answer);
Result<Value> getPermisosSupervisor(AuthRequest& r, apireq::Req& req);
Result<Value> verificarToken(std::string&, apireq::Req& req);
Result<Value> cerrarSesion(std::string&, apireq::Req& req);

// True until the first successful login of the process.
bool is_first_login();

}  // namespace velt::auth
