#include "inventario/tomainv_v1/tomainv_v1.h"

#include <cmath>
#include <stdexcept>

#include "pkg/text/unicode.h"
#include "pkg/xml/number_text.h"

namespace velt::tomainvv1 {

namespace {

constexpr size_t kMaxNumDoc = 10;

Value quantity_value(const Value& cant) {
  const std::string* text = cant.as_string();
  if (text == nullptr) return cant;
  if (const std::optional<float> f = xml::read_float32(*text); f && std::isfinite(*f)) {
    return Value(*f);
  }
  if (const std::optional<double> d = xml::read_float64(*text); d && std::isfinite(*d)) {
    throw std::range_error("a count beyond single precision: " + *text);
  }
  return Value(0.0f);
}

}  // namespace

Result<void> validacion(TomaInvV1& doc) {
  if (doc.NumDoc.empty()) return make_error("Nombre de documento requerido - (numdoc)");
  if (text::code_points(doc.NumDoc) > kMaxNumDoc) {
    return make_error("Nombre de documento no debe contener mas de 10 caracteres - (numdoc)");
  }
  if (doc.Items.empty()) return make_error("Es necesario enviar al menos 1 Item");
  for (const std::optional<TomaInvItem>& item : doc.Items) {
    if (!item || item->NumArt.empty()) {
      return make_error("Uno de los articulos no tiene NumArt: ");
    }
    if (item->Cant == 0) {
      return make_error("La cantidad de conteo del Item : " + item->NumArt + "es obligatoria");
    }
  }
  return {};
}

Value cant_numerica(Value rows) {
  Array* list = std::get_if<Array>(&rows.v);
  if (list == nullptr) return rows;
  for (Value& row : *list) {
    Object* members = std::get_if<Object>(&row.v);
    if (members == nullptr) continue;
    for (auto& [key, value] : members->members()) {
      if (key == "cant") value = quantity_value(value);
    }
  }
  return rows;
}

}  // namespace velt::tomainvv1
