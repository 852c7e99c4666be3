#include "app/httpserver/saludo.h"

#include "app/routekit/route.h"
#include "pkg/logger/logger.h"
#include "platform/process.h"

namespace velt::http {

namespace {
// The executable does not move while it runs: its path is read once.
const std::string& executable_path() {
  static const std::string path = [] {
    std::string error;
    std::string exe = platform::executable_path(error);
    if (!error.empty()) log::line("Error al leer directorio de executable: " + error);
    return exe;
  }();
  return path;
}
}  // namespace

Result<Value> saludo(std::string&, apireq::Req&) {
  log::line(executable_path());
  return Value("Hello World - Velt Server 2");
}

void DefRoutes(const Api& api) {
  api.group("", Access::kOpen)
      .get("", kit::Route<std::string>().local(saludo).doc("Greets: the server answers"));
}

}  // namespace velt::http
