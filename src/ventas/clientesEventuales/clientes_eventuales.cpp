#include "ventas/clientesEventuales/clientes_eventuales.h"

namespace velt::clienteseventuales {

Result<void> validate(ClienteEventual& c) {
  if (c.Nombre.empty()) return make_error("Nombre de Cliente requerido - (nombre)");
  if (c.TipoPE.empty()) c.TipoPE = "P";
  // Only the two known one-letter kinds carry a rule about surnames; any
  // other kind is the component's to judge.
  if (c.TipoPE == "P" && c.Apellidos.empty()) {
    return make_error("Si es una persona son requeridos los apellidos - (apellidos)");
  }
  if (c.TipoPE == "E" && !c.Apellidos.empty()) {
    return make_error("Si es una Empresa no son requeridos los apellidos - (apellidos)");
  }
  if (!c.Rfc.empty() && c.IdRegimen.empty()) {
    return make_error("Regimen fiscal de Cliente requerido cuando se envía RFC - (idregimen)");
  }
  return {};
}

}  // namespace velt::clienteseventuales
