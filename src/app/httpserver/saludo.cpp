#include "app/httpserver/saludo.h"

#include "pkg/apiresp/apiresp.h"
#include "pkg/logger/logger.h"
#include "platform/process.h"

namespace velt::http {

void Saludo(Context& ctx) {
  std::string error;
  const std::string exe = platform::executable_path(error);
  if (!error.empty()) log::line("Error al leer directorio de executable: " + error);
  log::line(exe);
  ctx.respond(200, apiresp::Ok(Value("Hello World - Velt Server 2")), apiresp::kJsonContentType);
}

}  // namespace velt::http
