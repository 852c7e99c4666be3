#include "especiales/cso/ventas.h"

#include <algorithm>
#include <stdexcept>

#include "app/settings/settings.h"
#include "app/veltx/veltx.h"
#include "especiales/cso/service.h"
#include "pkg/xml/xml_reader.h"

namespace velt::cso {

namespace {

// The document number of the created note: the first row's "numdoc".
std::string NumDoc(const Value& rows) {
  const Array* list = rows.as_array();
  const Object* first = list != nullptr && !list->empty() ? list->front().as_object() : nullptr;
  const Value* numdoc = first != nullptr ? first->find("numdoc") : nullptr;
  const std::string* text = numdoc != nullptr ? numdoc->as_string() : nullptr;
  if (text == nullptr) throw std::runtime_error("the created note came without a numdoc");
  return *text;
}

// Prices are single precision; each product and sum is rounded to it.
float Mul(float a, float b) {
  return static_cast<float>(a * b);
}
float Add(float a, float b) {
  return static_cast<float>(a + b);
}

}  // namespace

Orden ArmarOrden(const Nota& nota, const std::string& numdoc) {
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
      if (item.Divisa == "D") pos = Mul(pos, nota.TC);
      if (item.PrecioUnitario < 1) pos = 0.01f;
      articulos.push_back(PedidoArticulos{entry.Sku, item.PrecioUnitario, pos, entry.PrecioFijo,
                                          entry.PorcentajeDescuento, entry.MontoDescuento,
                                          entry.PiezasPorComprar, entry.PiezasGratis, 0, 0});
      head.Total = Add(head.Total, Mul(static_cast<float>(entry.PiezasPorComprar), pos));
      orden.movim.Bonus.push_back(ArtsMovim{item.Numart, entry.PiezasPorComprar, entry.PiezasGratis,
                                            entry.PrecioFijo, entry.MontoDescuento,
                                            entry.PorcentajeDescuento, entry.TipoPrecioDescuento,
                                            item.NumArtAb});
    }
  }
  return orden;
}

Result<Value> CreateSalesFolioReceta::Registrar(apireq::Req& req, const std::string& numdoc) {
  const sesion::Sesion& s = SessionOf(req);
  Xmlns = settings::Get().NadroNamespace;
  Sesion = s.CSO.IdSesion;
  Pedido.Usuario = s.CSO.NadroUsr;
  const Result<std::string> answer = Exchange(req, "Create_Sales_Folio_Receta", *this);
  if (!answer) return answer.error();
  Value result = ResultMap(answer.value());
  if (Result<void> accepted =
          Refused(req, result, "Error Nadro CreateSalesFolioReceta() al llamar al WebService: ");
      !accepted) {
    return accepted.error();
  }
  // An accepted sale without its authorisation is an answer of no known
  // shape: nothing is recorded and nothing is written onto the note.
  const Result<std::string> numaut = ServiceText(result, "Pedido");
  if (!numaut) return numaut.error();
  LogExchange(req, "6", Pedido.NoTarjeta, answer.value(), numaut.value(), numdoc);
  return result;
}

Result<void> AgregarVenta(apireq::Req& req, const std::string& nota_xml, const Value& rows) {
  const Nota nota = xml::read_xml<Nota>(nota_xml);
  const std::string numdoc = NumDoc(rows);
  Orden orden = ArmarOrden(nota, numdoc);

  const Result<Value> registered = orden.pedido.Registrar(req, numdoc);
  if (!registered.ok()) {
    // A service that could not be used is reported as it is; a refusal is
    // the note's closing error.
    if (!registered.error().is(ErrorKind::kInvalid)) return registered.error();
    req.Log("Error Nadro AgregarVenta() al llamar a CreateSales: ", registered.error().message);
    return make_error("Error al cerrar nota Nadro: " + registered.error().message);
  }
  const Result<std::string> numaut = ServiceText(registered.value(), "Pedido");
  if (!numaut) return numaut.error();
  orden.movim.NumAut = numaut.value();
  orden.movim.NumTarj = nota.Cso.NumTarj;
  orden.movim.NumDoc = numdoc;
  const Result<Value> filled = veltx::CallWithReq(req, ops::kNadroCSOFillCamposEsp, orden.movim);
  if (!filled.ok()) {
    req.Log("Error Nadro AgregarVenta() al llamar a Activex CSOFillCamposEsp: ",
            filled.error().message);
    return filled.error();
  }
  return {};
}

}  // namespace velt::cso
