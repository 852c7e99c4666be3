#include "especiales/cso/ventas.h"

#include <algorithm>
#include <stdexcept>

#include "app/veltx/veltx.h"
#include "especiales/cso/service.h"
#include "pkg/xml/xml_reader.h"

namespace velt::cso {

namespace {

// The document number of the created note: the first row's "numdoc".
std::string num_doc_of(const Value& rows) {
  const Array* list = rows.as_array();
  const Object* first = list != nullptr && !list->empty() ? list->front().as_object() : nullptr;
  const Value* numdoc = first != nullptr ? first->find("numdoc") : nullptr;
  const std::string* text = numdoc != nullptr ? numdoc->as_string() : nullptr;
  if (text == nullptr) throw std::runtime_error("the created note came without a numdoc");
  return *text;
}

// Prices are single precision; each product and sum is rounded to it.
float mul(float a, float b) {
  return static_cast<float>(a * b);
}
float add(float a, float b) {
  return static_cast<float>(a + b);
}

}  // namespace

Orden armar_orden(const Nota& nota, const std::string& numdoc) {
  Orden orden;
  Pedido& head = orden.pedido.Pedido;
  head.NoTarjeta = nota.Cso.NumTarj;
  head.NoTicket = numdoc;
  std::vector<PedidoArticulos>& articulos = orden.pedido.Articulos.PedidoArticulos;
  static const std::vector<lealtad::ResponseBonusList> kNone;
  const auto& bonus = nota.Cso.Bonus ? *nota.Cso.Bonus : kNone;
  for (const Item& item : nota.Items) {
    for (const lealtad::ResponseBonusList& entry : bonus) {
      if (item.Codigo != entry.Sku) continue;
      if (std::any_of(articulos.begin(), articulos.end(),
                      [&](const PedidoArticulos& a) { return a.Sku == entry.Sku; })) {
        continue;
      }
      float pos = item.PrecioPub;
      if (item.Divisa == "D") pos = mul(pos, nota.TC);
      if (item.PrecioUnitario < 1) pos = 0.01f;
      articulos.push_back(PedidoArticulos{entry.Sku, item.PrecioUnitario, pos, entry.PrecioFijo,
                                          entry.PorcentajeDescuento, entry.MontoDescuento,
                                          entry.PiezasPorComprar, entry.PiezasGratis, 0, 0});
      head.Total = add(head.Total, mul(static_cast<float>(entry.PiezasPorComprar), pos));
      orden.movim.Bonus.push_back(ArtsMovim{item.Numart, entry.PiezasPorComprar, entry.PiezasGratis,
                                            entry.PrecioFijo, entry.MontoDescuento,
                                            entry.PorcentajeDescuento, entry.TipoPrecioDescuento,
                                            item.NumArtAb});
    }
  }
  return orden;
}

Result<Value> CreateSalesFolioReceta::registrar(apireq::Req& req, const std::string& numdoc) {
  address_to_service(*this, req);
  Pedido.Usuario = session_of(req).CSO.NadroUsr;
  Result<Accepted> accepted =
      exchange_accepted(req, "Create_Sales_Folio_Receta", *this,
                        "Error Nadro CreateSalesFolioReceta() al llamar al WebService: ");
  if (!accepted) return accepted.error();
  // An accepted sale without its authorisation is an answer of no known
  // shape: nothing is recorded and nothing is written onto the note.
  const Result<std::string> numaut = service_text(accepted.value().result, "Pedido");
  if (!numaut) return numaut.error();
  log_exchange(req, "6", Pedido.NoTarjeta, accepted.value().answer.text, numaut.value(), numdoc);
  return std::move(accepted.value().result);
}

Result<void> AgregarVenta(apireq::Req& req, const std::string& nota_xml, const Value& rows) {
  const Nota nota = xml::read_xml<Nota>(nota_xml);
  const std::string numdoc = num_doc_of(rows);
  Orden orden = armar_orden(nota, numdoc);

  const Result<Value> registered = orden.pedido.registrar(req, numdoc);
  if (!registered.ok()) {
    // A service that could not be used is reported as it is; a refusal is
    // the note's closing error.
    if (!registered.error().is(ErrorKind::kInvalid)) return registered.error();
    req.log("Error Nadro AgregarVenta() al llamar a CreateSales: ", registered.error().message);
    return make_error("Error al cerrar nota Nadro: " + registered.error().message);
  }
  const Result<std::string> numaut = service_text(registered.value(), "Pedido");
  if (!numaut) return numaut.error();
  orden.movim.NumAut = numaut.value();
  orden.movim.NumTarj = nota.Cso.NumTarj;
  orden.movim.NumDoc = numdoc;
  const Result<Value> filled = veltx::CallWithReq(req, ops::kNadroCSOFillCamposEsp, orden.movim);
  if (!filled.ok()) {
    req.log("Error Nadro AgregarVenta() al llamar a Activex CSOFillCamposEsp: ",
            filled.error().message);
    return filled.error();
  }
  return {};
}

}  // namespace velt::cso
