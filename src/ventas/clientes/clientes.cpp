#include "ventas/clientes/clientes.h"

#include "platform/registry.h"

namespace velt::clientes {

Result<void> validate(Cliente& c) {
  if (c.Nombre.empty()) return make_error("Nombre de Cliente requerido - (nombre)");
  return {};
}

Result<Value> GetTipoCliente(std::string&, apireq::Req&) {
  const platform::Registry registry = platform::Registry::load(platform::Registry::default_path());
  const std::optional<std::string> tipo = registry.get(kTipoClienteKey, kTipoClienteValue);
  if (!tipo || tipo->empty()) return Value("normal");
  return Value(*tipo);
}

Result<Value> setTipoCliente(std::string& tipo, apireq::Req&) {
  if (tipo != "normal" && tipo != "eventual") {
    return make_error("solo puede setear el tipo de cliente como 'normal' o 'eventual'");
  }
  // The settings file is shared with the server's own settings and may be
  // written by other processes: the writer locks it, writes a copy beside it
  // and renames the copy over it, so no value is lost and no reader ever
  // sees half a file.
  std::string error;
  if (!platform::Registry::set(platform::Registry::default_path(), kTipoClienteKey,
                               kTipoClienteValue, tipo, error)) {
    return make_error(error);
  }
  return Value("ok");
}

}  // namespace velt::clientes
