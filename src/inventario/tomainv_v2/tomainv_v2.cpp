#include "inventario/tomainv_v2/tomainv_v2.h"

namespace velt::tomainvv2 {

Result<void> validacion(Conteo& c) {
  if (c.NumArt.empty()) return make_error("Numero de articulo requerido - (numart)");
  if (c.Cantidad <= 0) return make_error("Cantidad de articulo requerido - (cantidad)");
  if (c.NumUser.empty()) return make_error("Numero de usuario requerido - (numuser)");
  return {};
}

}  // namespace velt::tomainvv2
