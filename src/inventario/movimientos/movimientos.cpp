#include "inventario/movimientos/movimientos.h"

namespace velt::movimientos {

Result<void> validate(Movimiento& m) {
  if (m.Numalm.empty()) return make_error("Numalm requerido");
  if (m.Numuser.empty()) return make_error("Numuser requerido");
  if (m.Tipodoc.empty()) return make_error("Tipodoc requerido");
  for (const Item& item : m.Items) {
    if (item.Numart.empty()) return make_error("Uno de los articulos no tiene NumArt: ");
    if (item.Cant == 0) return make_error("Cantidad es obligatoria en: " + item.Numart);
  }
  return {};
}

}  // namespace velt::movimientos
