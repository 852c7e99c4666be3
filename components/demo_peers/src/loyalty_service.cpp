#include "loyalty_service.h"

#include <utility>
#include <vector>

#include "component_support/xml_escape.h"
#include "support.h"

namespace demo_peers {

namespace {

constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

constexpr const char* kBadCredentials = "Usuario o contraseña incorrectos";
constexpr const char* kWrongBranch = "La cadena o la sucursal no corresponden al usuario";
constexpr const char* kBadSession = "Sesión no válida o expirada";
constexpr const char* kNoCard = "La tarjeta no existe";
constexpr const char* kInactiveCard = "La tarjeta no está activada";
constexpr const char* kAlreadyActive = "La tarjeta ya está activada";
constexpr const char* kNoPromotion = "El producto no tiene promoción vigente";
constexpr const char* kNotInProgram = "El producto no participa en el programa de lealtad";
constexpr const char* kBadPieces = "Número de piezas no válido";

// Discount kinds of a bonus entry ("TipoPrecioDescuento").
constexpr int64_t kNoDiscount = 0;
constexpr int64_t kPercentDiscount = 1;
constexpr int64_t kAmountDiscount = 2;
constexpr int64_t kFixedPrice = 3;

std::string Outcome(bool failed, std::string_view message) {
  return XmlField("HuboError", failed ? "true" : "false") + XmlField("MensajeError", message);
}

std::string Whole(int64_t value) {
  return std::to_string(value);
}

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string Envelope(std::string_view body_content) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
  out += kSoapEnvelopeNamespace;
  out +=
      "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
  out += body_content;
  out += "</soap:Body></soap:Envelope>";
  return out;
}

PeerResponse Fault(std::string_view code, std::string_view message) {
  return PeerResponse{500, kXmlContentType,
                      Envelope("<soap:Fault>" + XmlField("faultcode", code) +
                               XmlField("faultstring", message) + "<detail /></soap:Fault>")};
}

// A card looked up by its exact number (never by telephone).
std::optional<Card> ExactCard(LoyaltyStore& store, const std::string& number) {
  auto card = store.FindCard(number);
  if (card && card->numero != number) return std::nullopt;
  return card;
}

std::string PatientFields(const Patient& p) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"membresia", &p.membresia},
      {"apellidopaterno", &p.apellidopaterno},
      {"apellidomaterno", &p.apellidomaterno},
      {"nombre", &p.nombre},
      {"direccion", &p.direccion},
      {"colonia", &p.colonia},
      {"codigopostal", &p.codigopostal},
      {"ciudad", &p.ciudad},
      {"estado", &p.estado},
      {"rfc", &p.rfc},
      {"curp", &p.curp},
      {"sexo", &p.sexo},
      {"estadocivil", &p.estadocivil},
      {"fechanacimiento", &p.fechanacimiento},
      {"telefono", &p.telefono},
      {"celular", &p.celular},
      {"email", &p.email},
  };
  std::string out;
  for (const auto& [name, value] : fields) out += XmlField(name, *value);
  return out;
}

struct BonusEntry {
  std::string sku;
  int64_t piezas_por_comprar = 0, piezas_gratis = 0, piezas_acumuladas = 0, piezas_pendientes = 0;
  double porcentaje_descuento = 0, monto_descuento = 0;
  int64_t tipo_precio_descuento = kNoDiscount;
  double precio_fijo = 0;
  int64_t porcentaje_puntos = 0;
  double efectivo_x_punto = 0;
  bool hubo_error = false;
  std::string mensaje_error;
};

std::string WriteBonusEntry(const BonusEntry& e) {
  return XmlWrap("ResponseBonusList",
                 XmlField("Sku", e.sku) +
                     XmlField("PiezasPorComprar", Whole(e.piezas_por_comprar)) +
                     XmlField("PiezasGratis", Whole(e.piezas_gratis)) +
                     XmlField("PiezasAcumuladas", Whole(e.piezas_acumuladas)) +
                     XmlField("PiezasPendientes", Whole(e.piezas_pendientes)) +
                     XmlField("PorcentajeDescuento", FormatDecimal(e.porcentaje_descuento)) +
                     XmlField("MontoDescuento", FormatDecimal(e.monto_descuento)) +
                     XmlField("TipoPrecioDescuento", Whole(e.tipo_precio_descuento)) +
                     XmlField("PrecioFijo", FormatDecimal(e.precio_fijo)) +
                     XmlField("PorcentajePuntos", Whole(e.porcentaje_puntos)) +
                     XmlField("EfectivoxPunto", FormatDecimal(e.efectivo_x_punto)) +
                     XmlField("HuboError", e.hubo_error ? "true" : "false") +
                     XmlField("MensajeError", e.mensaje_error));
}

void ApplyPromotion(const Promotion& promotion, BonusEntry& entry) {
  if (promotion.tipo == "PORCENTAJE") {
    entry.porcentaje_descuento = promotion.porcentaje_descuento;
    entry.tipo_precio_descuento = kPercentDiscount;
  } else if (promotion.tipo == "MONTO") {
    entry.monto_descuento = promotion.monto_descuento;
    entry.tipo_precio_descuento = kAmountDiscount;
  } else if (promotion.tipo == "PRECIO") {
    entry.precio_fijo = promotion.precio_fijo;
    entry.tipo_precio_descuento = kFixedPrice;
  }
}

// What the service publishes about a product's promotion and bonus rule.
std::string PromotionFields(const std::string& sku, const std::string& descripcion,
                            const std::optional<Promotion>& promotion,
                            const std::optional<BonusRule>& rule) {
  BonusEntry benefit;
  if (promotion) ApplyPromotion(*promotion, benefit);
  std::string text, kind, starts, ends;
  if (rule) {
    text = rule->descripcion;
    kind = "PIEZAS";
    starts = rule->vigencia_inicio;
    ends = rule->vigencia_fin;
  }
  if (promotion) {
    text += (text.empty() ? "" : " / ") + promotion->descripcion;
    kind += (kind.empty() ? "" : "+") + promotion->tipo;
    starts = std::max(starts, promotion->vigencia_inicio);
    ends = ends.empty() ? promotion->vigencia_fin : std::min(ends, promotion->vigencia_fin);
  }
  return XmlField("Sku", sku) + XmlField("Descripcion", descripcion) + XmlField("Promocion", text) +
         XmlField("TipoPromocion", kind) +
         XmlField("PiezasCompra", Whole(rule ? rule->piezas_compra : 0)) +
         XmlField("PiezasGratis", Whole(rule ? rule->piezas_gratis : 0)) +
         XmlField("PorcentajeDescuento", FormatDecimal(benefit.porcentaje_descuento)) +
         XmlField("MontoDescuento", FormatDecimal(benefit.monto_descuento)) +
         XmlField("PrecioFijo", FormatDecimal(benefit.precio_fijo)) +
         XmlField("TipoPrecioDescuento", Whole(benefit.tipo_precio_descuento)) +
         XmlField("PorcentajePuntos", Whole(rule ? rule->porcentaje_puntos : 0)) +
         XmlField("EfectivoxPunto", FormatDecimal(rule ? rule->efectivo_x_punto : 0)) +
         XmlField("VigenciaInicio", starts) + XmlField("VigenciaFin", ends);
}

}  // namespace

LoyaltyService::LoyaltyService(LoyaltyStore& store, std::string service_namespace)
    : store_(store), namespace_(std::move(service_namespace)) {
  operations_ = {
      {"Login", &LoyaltyService::Login},
      {"GetPromocionesEspeciales", &LoyaltyService::GetPromocionesEspeciales},
      {"GetInfoCard", &LoyaltyService::GetInfoCard},
      {"ActivateCardUser", &LoyaltyService::ActivateCardUser},
      {"UpdatePatient", &LoyaltyService::UpdatePatient},
      {"GetInfoPatient", &LoyaltyService::GetInfoPatient},
      {"GetStatementPatientProducts", &LoyaltyService::GetStatementPatientProducts},
      {"GetBonusProductList", &LoyaltyService::GetBonusProductList},
      {"GetInfoPromocionProduct", &LoyaltyService::GetInfoPromocionProduct},
      {"Create_Sales_Folio_Receta", &LoyaltyService::CreateSalesFolioReceta},
  };
}

PeerResponse LoyaltyService::Handle(const PeerRequest& request) {
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path != kTestEndpointPath && path != kProductionEndpointPath) {
    return PeerResponse{404, "text/plain; charset=utf-8", "No existe " + path + "\n"};
  }
  if (request.method != "POST") {
    return PeerResponse{405, "text/plain; charset=utf-8",
                        "El servicio solo atiende solicitudes SOAP por POST\n"};
  }
  // A SOAP message names its encoding, and its elements by namespace.
  component_support::XmlParse parsed =
      component_support::ParseXml(request.body, {.resolve_namespaces = true, .utf8 = false});
  if (!parsed.root) {
    return Fault("soap:Client",
                 "El mensaje no es XML valido: " +
                     (parsed.refused_doctype ? "DOCTYPE no permitido" : parsed.error));
  }
  const component_support::XmlElement& envelope = *parsed.root;
  if (envelope.ns != kSoapEnvelopeNamespace || envelope.name != "Envelope") {
    return Fault("soap:VersionMismatch", "Se esperaba un sobre SOAP 1.1");
  }
  const component_support::XmlElement* body = envelope.Child("Body");
  if (body == nullptr || body->ns != kSoapEnvelopeNamespace || body->children.empty()) {
    return Fault("soap:Client", "El sobre SOAP no tiene cuerpo");
  }
  const component_support::XmlElement& op = body->children.front();
  auto found = operations_.find(op.name);
  if (op.ns != namespace_ || found == operations_.end()) {
    return Fault("soap:Client", "El servicio no reconoce la operacion {" + op.ns + "}" + op.name);
  }
  std::string action = Unquoted(request.Header("SOAPAction"));
  if (action != namespace_ + op.name) {
    return Fault("soap:Client", "El encabezado SOAPAction '" + action +
                                    "' no corresponde a la operacion " + op.name);
  }
  std::string result = (this->*found->second)(op);
  return PeerResponse{
      200, kXmlContentType,
      Envelope("<" + op.name + "Response xmlns=\"" + component_support::EscapeXml(namespace_) +
               "\">" + XmlWrap(op.name + "Result", result) + "</" + op.name + "Response>")};
}

const ServiceUser* LoyaltyService::SessionUser(const std::string& id) const {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

std::string LoyaltyService::Login(const component_support::XmlElement& op) {
  auto user = store_.CheckUser(op.Field("Usuario"), op.Field("Password"));
  if (!user) return Outcome(true, kBadCredentials) + XmlField("Sesion", "");
  if (user->cadena != op.Field("CodigoCadena") || user->sucursal != op.Field("CodigoSucursal")) {
    return Outcome(true, kWrongBranch) + XmlField("Sesion", "");
  }
  std::string id = RandomGuid();
  sessions_[id] = *user;
  return Outcome(false, "") + XmlField("Sesion", id);
}

std::string LoyaltyService::GetPromocionesEspeciales(const component_support::XmlElement& op) {
  const component_support::XmlElement* request = op.Child("request");
  std::optional<ServiceUser> user;
  if (request != nullptr)
    user = store_.CheckUser(request->Field("Usuario"), request->Field("Password"));
  if (!user) return Outcome(true, kBadCredentials) + "<Promociones />";
  if (user->cadena != request->Field("CodigoCadena")) {
    return Outcome(true, kWrongBranch) + "<Promociones />";
  }
  std::string today = LocalDate();
  // One entry per product, with its bonus rule and its price benefit.
  std::map<std::string, std::pair<std::optional<Promotion>, std::optional<BonusRule>>> products;
  for (Promotion& promotion : store_.SpecialPromotions(today)) {
    products[promotion.sku].first = std::move(promotion);
  }
  for (BonusRule& rule : store_.SpecialBonusRules(today)) {
    products[rule.sku].second = std::move(rule);
  }
  std::string list;
  for (const auto& [sku, benefits] : products) {
    list += XmlWrap("PromocionEspecial", PromotionFields(sku, store_.ProductDescription(sku),
                                                         benefits.first, benefits.second));
  }
  return Outcome(false, "") + XmlWrap("Promociones", list);
}

std::string LoyaltyService::GetInfoCard(const component_support::XmlElement& op) {
  if (SessionUser(op.Field("Sesion")) == nullptr) return Outcome(true, kBadSession);
  // A telephone finds its patient's card too.
  auto card = store_.FindCard(op.Field("NoTarjeta"));
  if (!card) return Outcome(true, kNoCard);
  auto patient = store_.FindPatient(card->numero);
  return Outcome(false, "") + XmlField("NoTarjeta", card->numero) +
         XmlField("Estatus", card->estatus) + XmlField("Programa", card->programa) +
         XmlField("FechaActivacion", card->fecha_activacion) +
         XmlField("Nombre", patient ? patient->nombre : "") +
         XmlField("ApellidoPaterno", patient ? patient->apellidopaterno : "") +
         XmlField("ApellidoMaterno", patient ? patient->apellidomaterno : "");
}

std::string LoyaltyService::ActivateCardUser(const component_support::XmlElement& op) {
  const ServiceUser* user = SessionUser(op.Field("Sesion"));
  if (user == nullptr) return Outcome(true, kBadSession);
  std::string number = op.Field("NoTarjeta");
  auto card = ExactCard(store_, number);
  if (!card) return Outcome(true, kNoCard);
  if (card->active()) return Outcome(true, kAlreadyActive);
  Patient patient;
  patient.membresia = number;
  patient.nombre = op.Field("Nombre");
  patient.apellidopaterno = op.Field("ApellidoPaterno");
  patient.apellidomaterno = op.Field("ApellidoMaterno");
  patient.telefono = op.Field("Telefono");
  patient.email = op.Field("Email");
  patient.sexo = op.Field("Sexo");
  patient.fechanacimiento = op.Field("FechaNacimiento");
  patient.codigopostal = op.Field("CP");
  if (patient.nombre.empty() || patient.apellidopaterno.empty()) {
    return Outcome(true, "Nombre y apellido paterno requeridos");
  }
  if (patient.fechanacimiento.empty()) return Outcome(true, "Fecha de nacimiento requerida");
  std::string usuario = op.Field("Usuario");
  std::string today = LocalDate();
  store_.ActivateCard(patient, usuario.empty() ? user->usuario : usuario, today);
  return Outcome(false, "") + XmlField("NoTarjeta", number) + XmlField("Estatus", Card::kActive) +
         XmlField("FechaActivacion", today);
}

std::string LoyaltyService::UpdatePatient(const component_support::XmlElement& op) {
  // This operation's session and patient elements are spelled in lower case.
  if (SessionUser(op.Field("sesion")) == nullptr) return Outcome(true, kBadSession);
  const component_support::XmlElement* data = op.Child("paciente");
  if (data == nullptr) return Outcome(true, "Datos del paciente requeridos");
  Patient p{data->Field("Membresia"),
            data->Field("ApellidoPaterno"),
            data->Field("ApellidoMaterno"),
            data->Field("Nombre"),
            data->Field("Direccion"),
            data->Field("Colonia"),
            data->Field("CodigoPostal"),
            data->Field("Ciudad"),
            data->Field("Estado"),
            data->Field("Rfc"),
            data->Field("Curp"),
            data->Field("Sexo"),
            data->Field("EstadoCivil"),
            data->Field("FechaNacimiento"),
            data->Field("Telefono"),
            data->Field("Celular"),
            data->Field("Email")};
  auto card = ExactCard(store_, p.membresia);
  if (!card) return Outcome(true, kNoCard);
  if (!card->active()) return Outcome(true, kInactiveCard);
  if (p.fechanacimiento.empty()) return Outcome(true, "Fecha de nacimiento requerida");
  store_.UpdatePatient(p);
  return Outcome(false, "") + XmlField("Membresia", p.membresia);
}

std::string LoyaltyService::GetInfoPatient(const component_support::XmlElement& op) {
  if (SessionUser(op.Field("Sesion")) == nullptr) return Outcome(true, kBadSession);
  auto card = ExactCard(store_, op.Field("NoTarjeta"));
  if (!card) return Outcome(true, kNoCard);
  auto patient = store_.FindPatient(card->numero);
  if (!card->active() || !patient) return Outcome(true, kInactiveCard);
  return Outcome(false, "") + PatientFields(*patient);
}

std::string LoyaltyService::GetStatementPatientProducts(const component_support::XmlElement& op) {
  // This answer reports failures in its own fields, "IsError" and "Mensaje".
  auto failure = [](std::string_view message) {
    return XmlField("HayDetalles", "false") + XmlField("Mensaje", message) +
           XmlField("IsError", "true") + "<Detalles />";
  };
  if (SessionUser(op.Field("Sesion")) == nullptr) return failure(kBadSession);
  auto card = ExactCard(store_, op.Field("NoTarjeta"));
  if (!card) return failure(kNoCard);
  std::string details;
  auto lines = store_.PurchaseStatement(card->numero);
  for (const StatementLine& line : lines) {
    details +=
        XmlWrap("DetalleCompras",
                XmlField("Fecha", line.fecha) + XmlField("Farmacia", line.farmacia) +
                    XmlField("Codigo", line.codigo) + XmlField("Presentacion", line.presentacion) +
                    XmlField("PiezasCompradas", Whole(line.piezas_compradas)) +
                    XmlField("ObsequiosEntregados", Whole(line.obsequios_entregados)) +
                    XmlField("ObsequiosPendientes", Whole(line.obsequios_pendientes)) +
                    XmlField("DescuentosMonto", FormatDecimal(line.descuentos_monto)) +
                    XmlField("DescuentosPorcentaje", FormatDecimal(line.descuentos_porcentaje)) +
                    XmlField("Programa", line.programa));
  }
  return XmlField("HayDetalles", lines.empty() ? "false" : "true") +
         XmlField("Mensaje", lines.empty() ? "La tarjeta no tiene compras registradas" : "") +
         XmlField("IsError", "false") + XmlWrap("Detalles", details);
}

std::string LoyaltyService::GetBonusProductList(const component_support::XmlElement& op) {
  // The answer is only the list: a failure is reported on every entry.
  std::string failure;
  std::optional<Card> card;
  if (SessionUser(op.Field("Sesion")) == nullptr) {
    failure = kBadSession;
  } else if (card = ExactCard(store_, op.Field("NoTarjeta")); !card) {
    failure = kNoCard;
  } else if (!card->active()) {
    failure = kInactiveCard;
  }
  std::vector<const component_support::XmlElement*> asked;
  if (const component_support::XmlElement* products = op.Child("Productos")) {
    asked = products->Children("BonusProductList");
  }
  std::string today = LocalDate();
  std::string entries;
  for (const component_support::XmlElement* product : asked) {
    BonusEntry entry;
    entry.sku = product->Field("Sku");
    auto pieces = ParseWhole(product->Field("Piezas"));
    entry.piezas_por_comprar = pieces.value_or(0);
    auto rule = store_.BonusRuleOf(entry.sku, today);
    auto promotion = store_.PromotionOf(entry.sku, today);
    if (!failure.empty()) {
      entry.mensaje_error = failure;
    } else if (!pieces || *pieces <= 0) {
      entry.mensaje_error = kBadPieces;
    } else if (!rule && !promotion) {
      entry.mensaje_error = kNotInProgram;
    }
    entry.hubo_error = !entry.mensaje_error.empty();
    if (!entry.hubo_error && rule) {
      // Paid pieces accumulate on the card; every `piezas_compra` of them
      // earn `piezas_gratis` free ones.
      int64_t earlier = store_.PaidPieces(card->numero, entry.sku) % rule->piezas_compra;
      int64_t reached = earlier + *pieces;
      entry.piezas_acumuladas = earlier;
      entry.piezas_gratis = reached / rule->piezas_compra * rule->piezas_gratis;
      entry.piezas_pendientes = rule->piezas_compra - reached % rule->piezas_compra;
      entry.porcentaje_puntos = rule->porcentaje_puntos;
      entry.efectivo_x_punto = rule->efectivo_x_punto;
    }
    if (!entry.hubo_error && promotion) ApplyPromotion(*promotion, entry);
    entries += WriteBonusEntry(entry);
  }
  return entries;
}

std::string LoyaltyService::GetInfoPromocionProduct(const component_support::XmlElement& op) {
  if (SessionUser(op.Field("Sesion")) == nullptr) return Outcome(true, kBadSession);
  std::string sku = op.Field("Sku");
  std::string today = LocalDate();
  auto promotion = store_.PromotionOf(sku, today);
  auto rule = store_.BonusRuleOf(sku, today);
  if (!promotion && !rule) return Outcome(true, kNoPromotion);
  return Outcome(false, "") + PromotionFields(sku, store_.ProductDescription(sku), promotion, rule);
}

std::string LoyaltyService::CreateSalesFolioReceta(const component_support::XmlElement& op) {
  auto failure = [](std::string_view message) {
    return Outcome(true, message) + XmlField("Pedido", "");
  };
  const ServiceUser* user = SessionUser(op.Field("Sesion"));
  if (user == nullptr) return failure(kBadSession);
  const component_support::XmlElement* order = op.Child("Pedido");
  if (order == nullptr) return failure("Pedido requerido");
  Sale sale;
  sale.cadena = user->cadena;
  sale.sucursal = user->sucursal;
  sale.usuario = order->Field("Usuario");
  sale.no_tarjeta = order->Field("NoTarjeta");
  sale.cedula = order->Field("CedulaProfesionalMedico");
  sale.no_ticket = order->Field("NoTicket");
  sale.fecha = LocalDateTime();
  auto card = ExactCard(store_, sale.no_tarjeta);
  if (!card) return failure(kNoCard);
  if (!card->active()) return failure(kInactiveCard);
  if (sale.usuario != user->usuario) {
    return failure("El usuario del pedido no corresponde a la sesión");
  }
  if (sale.no_ticket.empty()) return failure("Número de ticket requerido");
  if (store_.TicketRegistered(sale.cadena, sale.sucursal, sale.no_ticket)) {
    return failure("El ticket " + sale.no_ticket + " ya fue registrado");
  }
  auto total = ParseDecimal(order->Field("Total"));
  if (!total) return failure("Valor no válido en Total");
  sale.total = *total;
  std::vector<const component_support::XmlElement*> articles;
  if (const component_support::XmlElement* list = op.Child("Articulos"))
    articles = list->Children("PedidoArticulos");
  for (const component_support::XmlElement* article : articles) {
    SaleLine line;
    line.sku = article->Field("Sku");
    if (line.sku.empty()) return failure("Sku requerido en los artículos del pedido");
    const std::pair<const char*, double*> decimals[] = {
        {"Precio", &line.precio},
        {"PrecioPOS", &line.precio_pos},
        {"PrecioFijo", &line.precio_fijo},
        {"PorcentajeDescuento", &line.porcentaje_descuento},
        {"MontoDescuento", &line.monto_descuento},
        {"IVA", &line.iva},
        {"PorcentajeIVA", &line.porcentaje_iva},
    };
    for (const auto& [name, target] : decimals) {
      auto value = ParseDecimal(article->Field(name));
      if (!value) return failure(std::string("Valor no válido en ") + name);
      *target = *value;
    }
    auto paid = ParseWhole(article->Field("PiezasPagadas"));
    auto free = ParseWhole(article->Field("PiezasGratis"));
    if (!paid || *paid < 0) return failure("Valor no válido en PiezasPagadas");
    if (!free || *free < 0) return failure("Valor no válido en PiezasGratis");
    line.piezas_pagadas = *paid;
    line.piezas_gratis = *free;
    sale.lines.push_back(std::move(line));
  }
  std::string authorisation = store_.RegisterSale(sale);
  return Outcome(false, "") + XmlField("Pedido", authorisation);
}

}  // namespace demo_peers
