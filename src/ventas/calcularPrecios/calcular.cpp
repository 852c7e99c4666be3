#include "ventas/calcularPrecios/calcular.h"

namespace velt::calcularprecios {

Result<void> validate(CalcularPrecios& c) {
  if (c.NumCli.empty()) c.NumCli = "0";
  if (c.NumArt.empty()) return make_error("Número/código de artículo requerido - (numart)");
  // Only the bare "0" a client sends for "no quantity given"; "00", "0.0" and
  // the empty text are left to the component.
  if (c.Cantidad == "0") c.Cantidad = "1";
  return {};
}

}  // namespace velt::calcularprecios
