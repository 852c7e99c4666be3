#include "ventas/notas/notas.h"

#include <exception>

#include "app/routekit/exchange.h"
#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"

namespace velt::notas {

namespace {

constexpr char kLogPrefix[] = "Error Notas.CreateNota(): ";
constexpr char kRegistroFallido[] = "Error al cerrar nota Nadro: no fue posible registrar la venta";

// The created note's number, for the log line of a failure after it exists.
std::string num_doc_of(const Value& rows) {
  const Array* list = rows.as_array();
  const Object* first = list != nullptr && !list->empty() ? list->front().as_object() : nullptr;
  const Value* numdoc = first != nullptr ? first->find("numdoc") : nullptr;
  const std::string* text = numdoc != nullptr ? numdoc->as_string() : nullptr;
  return text != nullptr ? *text : std::string("?");
}

}  // namespace

Result<void> validate(const Nota& nota) {
  if (nota.Numcli.empty()) return make_error("Número de cliente requerido - (numcli)");
  if (nota.Numvend.empty()) return make_error("Número de vendedor requerido - (numvend)");
  if (nota.Numuser.empty()) return make_error("Número de usuario requerido - (numuser)");
  if (nota.Divisa.empty()) return make_error("Número de articulo requerido - (divisa)");
  if (nota.Items.empty()) return make_error("Es necesario enviar almenos 1 artículo");
  for (const Item& item : nota.Items) {
    if (!item.Obs.empty()) continue;  // a remark line carries no article
    if (item.Numart.empty()) return make_error("Uno de los articulos no tiene NumArt: ");
    if (item.Cantidad == 0) {
      return make_error("La cantidad de Existencia de un articulo es obligatoria en: " +
                        item.Numart);
    }
    if (item.PrecioPub <= 0) return make_error("Precio de Artículo Obligatorio en: " + item.Numart);
    if (item.Divisa.empty()) return make_error("Divisa de Artículo Obligatorio en: " + item.Numart);
  }
  return {};
}

Creada Nota::createNota(apireq::Req& req) {
  Creada out;
  if (Result<void> valid = validate(*this); !valid) {
    out.outcome = valid.error();
    return out;
  }
  const Result<std::string> xml = veltx::StructToXml(*this);
  if (!xml) {
    out.outcome = xml.error();
    return out;
  }
  const Result<Value> created = veltx::call_with_req_text(req, ops::kNotasCreate, xml.value());
  if (!created.ok()) {
    req.log(kLogPrefix, created.error().message);
    out.outcome = make_error(created.error().message);
    return out;
  }
  out.rows = veltx::XmlToMapRows(kit::require_text(created.value(), "Notas Create"));

  // The sale is registered only when it was made on a card, with the card's
  // bonus list (even an empty one), in a session logged in to the service.
  const sesion::Sesion* s = req.sesion();
  if (s == nullptr || s->CSO.IdSesion.empty() || Cso.NumTarj.empty() || !Cso.Bonus) return out;
  try {
    out.outcome = lealtad::run_nota_step(req, xml.value(), out.rows);
  } catch (const std::exception&) {
    // An answer of no known shape; the note exists all the same.
    out.outcome = make_error(ErrorKind::kUnavailable, kRegistroFallido);
  }
  if (!out.outcome) {
    req.log(kLogPrefix,
            out.outcome.error().message + " (nota creada: " + num_doc_of(out.rows) + ")");
  }
  return out;
}

}  // namespace velt::notas
