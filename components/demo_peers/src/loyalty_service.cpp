/*
 * Implements the loyalty programme's SOAP 1.1 service on top of LoyaltyStore. Handle checks the
 * path, the method, the envelope, the operation's namespace and SOAPAction. It then dispatches the
 * first Body child, by name, through operations_ to a member that returns the inner XML of the
 * Result element, and wraps that in the Response envelope. Login stores the checked user under a
 * random GUID in sessions_, and most other operations require that session id. grant works out
 * what a card earns for a product today; GetBonusProductList offers that result, and
 * CreateSalesFolioReceta checks an order's claims against it before registering the sale.
 * Malformed SOAP gets a fault, while failures of an operation come back inside a 200 answer.
 */
#include "loyalty_service.h"

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "component_support/xml_escape.h"
#include "support.h"

namespace demo_peers {

namespace {

// Compared with the resolved namespaces of Envelope and Body, and written into every answer and
// fault.
constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

// Messages sent to the client, placed in MensajeError or in the operation's own message field.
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

// Amounts as the point of sale writes them, in single precision: equal to
// the cent, and to a millionth of large totals.
bool same_amount(double a, double b) {
  // The tolerance grows with b only. For b = 100 it is 0.005 + 0.0001 = 0.0051, so 100.004 matches
  // and 100.006 does not; for b = 1,000,000 it is 1.005.
  return std::fabs(a - b) <= 0.005 + 1e-6 * std::fabs(b);
}

// The pair of fields that starts most operations' answers; an empty message is written as an empty
// element.
std::string outcome(bool failed, std::string_view message) {
  return xml_field("HuboError", failed ? "true" : "false") + xml_field("MensajeError", message);
}

std::string whole(int64_t value) {
  return std::to_string(value);
}

// Strips one pair of surrounding quotes only when both ends are quotes: "\"x\"" gives "x", "\"\""
// gives an empty string, and a lone "\"" stays as it is.
std::string unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// body_content is inserted as it stands, so it must already be well-formed XML.
std::string soap_envelope(std::string_view body_content) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
  out += kSoapEnvelopeNamespace;
  out +=
      "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
  out += body_content;
  out += "</soap:Body></soap:Envelope>";
  return out;
}

// Faults are sent with status 500 and an empty detail element.
PeerResponse fault(std::string_view code, std::string_view message) {
  return PeerResponse{500, kXmlContentType,
                      soap_envelope("<soap:Fault>" + xml_field("faultcode", code) +
                                    xml_field("faultstring", message) + "<detail /></soap:Fault>")};
}

// A card looked up by its exact number (never by telephone).
std::optional<Card> exact_card(LoyaltyStore& store, const std::string& number) {
  // find_card can return a card whose number differs from the one asked, since GetInfoCard relies
  // on it to find a card by telephone. Such a result is dropped here.
  auto card = store.find_card(number);
  if (card && card->numero != number) return std::nullopt;
  return card;
}

// Each value is taken by pointer, so the output follows the order of this array whatever the order
// of Patient's members.
std::string patient_fields(const Patient& p) {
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
  for (const auto& [name, value] : fields) out += xml_field(name, *value);
  return out;
}

// One ResponseBonusList element; an entry that ends in an error keeps its zero defaults.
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

// The order of the elements is fixed here; decimals go through format_decimal and integers through
// whole.
std::string write_bonus_entry(const BonusEntry& e) {
  return xml_wrap("ResponseBonusList",
                  xml_field("Sku", e.sku) +
                      xml_field("PiezasPorComprar", whole(e.piezas_por_comprar)) +
                      xml_field("PiezasGratis", whole(e.piezas_gratis)) +
                      xml_field("PiezasAcumuladas", whole(e.piezas_acumuladas)) +
                      xml_field("PiezasPendientes", whole(e.piezas_pendientes)) +
                      xml_field("PorcentajeDescuento", format_decimal(e.porcentaje_descuento)) +
                      xml_field("MontoDescuento", format_decimal(e.monto_descuento)) +
                      xml_field("TipoPrecioDescuento", whole(e.tipo_precio_descuento)) +
                      xml_field("PrecioFijo", format_decimal(e.precio_fijo)) +
                      xml_field("PorcentajePuntos", whole(e.porcentaje_puntos)) +
                      xml_field("EfectivoxPunto", format_decimal(e.efectivo_x_punto)) +
                      xml_field("HuboError", e.hubo_error ? "true" : "false") +
                      xml_field("MensajeError", e.mensaje_error));
}

// Sets only one of the three amounts. An unknown tipo leaves kNoDiscount and all amounts at zero.
void apply_promotion(const Promotion& promotion, BonusEntry& entry) {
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

// What the programme grants a card for some pieces of a product today: the
// free pieces its bonus rule has earned with the pieces paid on the card
// before, and its price benefit. Pieces that are no number or not above zero,
// and a product outside the programme, are granted nothing; the entry says
// why.
BonusEntry grant(LoyaltyStore& store, const std::string& card, const std::string& sku,
                 std::optional<int64_t> pieces, const std::string& today) {
  BonusEntry entry;
  entry.sku = sku;
  // Echoes the pieces asked for, or 0 when they are not a number.
  entry.piezas_por_comprar = pieces.value_or(0);
  // Both lookups use today's date and run before validation, so a product with only a promotion
  // still counts as in the programme.
  auto rule = store.bonus_rule_of(sku, today);
  auto promotion = store.promotion_of(sku, today);
  // Bad pieces are reported before a product outside the programme.
  if (!pieces || *pieces <= 0) {
    entry.mensaje_error = kBadPieces;
  } else if (!rule && !promotion) {
    entry.mensaje_error = kNotInProgram;
  }
  entry.hubo_error = !entry.mensaje_error.empty();
  if (entry.hubo_error) return entry;
  if (rule) {
    // Paid pieces accumulate on the card; every `piezas_compra` of them
    // earn `piezas_gratis` free ones.
    int64_t earlier = store.paid_pieces(card, sku) % rule->piezas_compra;
    int64_t reached = earlier + *pieces;
    entry.piezas_acumuladas = earlier;
    entry.piezas_gratis = reached / rule->piezas_compra * rule->piezas_gratis;
    // When reached is an exact multiple, this gives a full piezas_compra and not 0.
    entry.piezas_pendientes = rule->piezas_compra - reached % rule->piezas_compra;
    entry.porcentaje_puntos = rule->porcentaje_puntos;
    entry.efectivo_x_punto = rule->efectivo_x_punto;
  }
  // A product with only a promotion gets a price benefit and no free pieces; a product with both
  // gets both.
  if (promotion) apply_promotion(*promotion, entry);
  return entry;
}

// What the service publishes about a product's promotion and bonus rule.
std::string promotion_fields(const std::string& sku, const std::string& descripcion,
                             const std::optional<Promotion>& promotion,
                             const std::optional<BonusRule>& rule) {
  // Used only to hold the price fields that apply_promotion would set.
  BonusEntry benefit;
  if (promotion) apply_promotion(*promotion, benefit);
  std::string text, kind, starts, ends;
  if (rule) {
    text = rule->descripcion;
    kind = "PIEZAS";
    starts = rule->vigencia_inicio;
    ends = rule->vigencia_fin;
  }
  // With both present, the texts are joined by " / " and the kinds become, for example,
  // "PIEZAS+PORCENTAJE".
  if (promotion) {
    text += (text.empty() ? "" : " / ") + promotion->descripcion;
    kind += (kind.empty() ? "" : "+") + promotion->tipo;
    // Dates are compared as strings: the later start and the earlier end win. With no rule, starts
    // is empty, so the promotion's start wins.
    starts = std::max(starts, promotion->vigencia_inicio);
    ends = ends.empty() ? promotion->vigencia_fin : std::min(ends, promotion->vigencia_fin);
  }
  return xml_field("Sku", sku) + xml_field("Descripcion", descripcion) +
         xml_field("Promocion", text) + xml_field("TipoPromocion", kind) +
         xml_field("PiezasCompra", whole(rule ? rule->piezas_compra : 0)) +
         xml_field("PiezasGratis", whole(rule ? rule->piezas_gratis : 0)) +
         xml_field("PorcentajeDescuento", format_decimal(benefit.porcentaje_descuento)) +
         xml_field("MontoDescuento", format_decimal(benefit.monto_descuento)) +
         xml_field("PrecioFijo", format_decimal(benefit.precio_fijo)) +
         xml_field("TipoPrecioDescuento", whole(benefit.tipo_precio_descuento)) +
         xml_field("PorcentajePuntos", whole(rule ? rule->porcentaje_puntos : 0)) +
         xml_field("EfectivoxPunto", format_decimal(rule ? rule->efectivo_x_punto : 0)) +
         xml_field("VigenciaInicio", starts) + xml_field("VigenciaFin", ends);
}

}  // namespace

LoyaltyService::LoyaltyService(LoyaltyStore& store, std::string service_namespace)
    : store_(store), namespace_(std::move(service_namespace)) {
  // Keyed by the local name of the element that Handle finds first in Body; the member
  // CreateSalesFolioReceta is published as Create_Sales_Folio_Receta.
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
  // The query string is ignored, and the path must equal one of the two endpoints exactly.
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
      component_support::parse_xml(request.body, {.resolve_namespaces = true, .utf8 = false});
  // A refused DOCTYPE is reported by name; any other parse failure gives the parser's message.
  if (!parsed.root) {
    return fault("soap:Client",
                 "El mensaje no es XML valido: " +
                     (parsed.refused_doctype ? "DOCTYPE no permitido" : parsed.error));
  }
  const component_support::XmlElement& envelope = *parsed.root;
  if (envelope.ns != kSoapEnvelopeNamespace || envelope.name != "Envelope") {
    return fault("soap:VersionMismatch", "Se esperaba un sobre SOAP 1.1");
  }
  // The name is found first and its namespace checked afterwards, so a Body in another namespace
  // is answered as having no body.
  const component_support::XmlElement* body = envelope.first_child("Body");
  if (body == nullptr || body->ns != kSoapEnvelopeNamespace || body->children.empty()) {
    return fault("soap:Client", "El sobre SOAP no tiene cuerpo");
  }
  // Only the first child of Body is dispatched, and any further children are ignored.
  const component_support::XmlElement& op = body->children.front();
  auto found = operations_.find(op.name);
  // An operation name in the wrong namespace gets the same fault as an unknown name.
  if (op.ns != namespace_ || found == operations_.end()) {
    return fault("soap:Client", "El servicio no reconoce la operacion {" + op.ns + "}" + op.name);
  }
  // The quotes are removed and the value must equal namespace plus name with no separator, so with
  // a namespace of "urn:x/" the Login action is "urn:x/Login".
  std::string action = unquoted(request.header("SOAPAction"));
  if (action != namespace_ + op.name) {
    return fault("soap:Client", "El encabezado SOAPAction '" + action +
                                    "' no corresponde a la operacion " + op.name);
  }
  // Calls the member registered for the operation. Its text goes inside <nameResult> within
  // <nameResponse>, with the namespace escaped for use as an attribute.
  std::string result = (this->*found->second)(op);
  return PeerResponse{
      200, kXmlContentType,
      soap_envelope("<" + op.name + "Response xmlns=\"" +
                    component_support::escape_xml(namespace_) + "\">" +
                    xml_wrap(op.name + "Result", result) + "</" + op.name + "Response>")};
}

// Gives nullptr for any id that Login did not hand out, including an empty one.
const ServiceUser* LoyaltyService::session_user(const std::string& id) const {
  auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

std::string LoyaltyService::Login(const component_support::XmlElement& op) {
  // The chain and branch sent must match the user's as well; both failures answer with an empty
  // Sesion.
  auto user = store_.check_user(op.Field("Usuario"), op.Field("Password"));
  if (!user) return outcome(true, kBadCredentials) + xml_field("Sesion", "");
  if (user->cadena != op.Field("CodigoCadena") || user->sucursal != op.Field("CodigoSucursal")) {
    return outcome(true, kWrongBranch) + xml_field("Sesion", "");
  }
  // Every successful login adds a new id, and ids issued earlier are kept.
  std::string id = random_guid();
  sessions_[id] = *user;
  return outcome(false, "") + xml_field("Sesion", id);
}

std::string LoyaltyService::GetPromocionesEspeciales(const component_support::XmlElement& op) {
  const component_support::XmlElement* request = op.first_child("request");
  std::optional<ServiceUser> user;
  // When the request element is absent, user stays empty, so the request pointer is dereferenced
  // below only after it was found.
  if (request != nullptr)
    user = store_.check_user(request->Field("Usuario"), request->Field("Password"));
  if (!user) return outcome(true, kBadCredentials) + "<Promociones />";
  // Only the chain is checked here, not the branch.
  if (user->cadena != request->Field("CodigoCadena")) {
    return outcome(true, kWrongBranch) + "<Promociones />";
  }
  std::string today = local_date();
  // One entry per product, with its bonus rule and its price benefit.
  std::map<std::string, std::pair<std::optional<Promotion>, std::optional<BonusRule>>> products;
  // The map is keyed by sku, so a product with both a promotion and a rule gets one entry. Entries
  // come out in sku order, and a later promotion for the same sku replaces an earlier one.
  for (Promotion& promotion : store_.special_promotions(today)) {
    products[promotion.sku].first = std::move(promotion);
  }
  for (BonusRule& rule : store_.special_bonus_rules(today)) {
    products[rule.sku].second = std::move(rule);
  }
  std::string list;
  for (const auto& [sku, benefits] : products) {
    list += xml_wrap("PromocionEspecial", promotion_fields(sku, store_.product_description(sku),
                                                           benefits.first, benefits.second));
  }
  return outcome(false, "") + xml_wrap("Promociones", list);
}

std::string LoyaltyService::GetInfoCard(const component_support::XmlElement& op) {
  if (session_user(op.Field("Sesion")) == nullptr) return outcome(true, kBadSession);
  // A telephone finds its patient's card too.
  auto card = store_.find_card(op.Field("NoTarjeta"));
  if (!card) return outcome(true, kNoCard);
  // A card with no patient still answers, with empty names.
  auto patient = store_.find_patient(card->numero);
  return outcome(false, "") + xml_field("NoTarjeta", card->numero) +
         xml_field("Estatus", card->estatus) + xml_field("Programa", card->programa) +
         xml_field("FechaActivacion", card->fecha_activacion) +
         xml_field("Nombre", patient ? patient->nombre : "") +
         xml_field("ApellidoPaterno", patient ? patient->apellidopaterno : "") +
         xml_field("ApellidoMaterno", patient ? patient->apellidomaterno : "");
}

std::string LoyaltyService::ActivateCardUser(const component_support::XmlElement& op) {
  const ServiceUser* user = session_user(op.Field("Sesion"));
  if (user == nullptr) return outcome(true, kBadSession);
  std::string number = op.Field("NoTarjeta");
  auto card = exact_card(store_, number);
  if (!card) return outcome(true, kNoCard);
  // Activation needs a card that is not yet active.
  if (card->active()) return outcome(true, kAlreadyActive);
  Patient patient;
  // The patient is stored under the card number as its membership.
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
    return outcome(true, "Nombre y apellido paterno requeridos");
  }
  if (patient.fechanacimiento.empty()) return outcome(true, "Fecha de nacimiento requerida");
  std::string usuario = op.Field("Usuario");
  std::string today = local_date();
  // Usuario is optional and falls back to the user of the session.
  store_.activate_card(patient, usuario.empty() ? user->usuario : usuario, today);
  // The answer reports Card::kActive and today's date without reading the card again.
  return outcome(false, "") + xml_field("NoTarjeta", number) + xml_field("Estatus", Card::kActive) +
         xml_field("FechaActivacion", today);
}

std::string LoyaltyService::UpdatePatient(const component_support::XmlElement& op) {
  // This operation's session and patient elements are spelled in lower case.
  if (session_user(op.Field("sesion")) == nullptr) return outcome(true, kBadSession);
  const component_support::XmlElement* data = op.first_child("paciente");
  if (data == nullptr) return outcome(true, "Datos del paciente requeridos");
  // These positional initialisers must follow the order of Patient's members.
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
  // The card comes from the Membresia field of the patient data.
  auto card = exact_card(store_, p.membresia);
  if (!card) return outcome(true, kNoCard);
  if (!card->active()) return outcome(true, kInactiveCard);
  if (p.fechanacimiento.empty()) return outcome(true, "Fecha de nacimiento requerida");
  store_.UpdatePatient(p);
  return outcome(false, "") + xml_field("Membresia", p.membresia);
}

std::string LoyaltyService::GetInfoPatient(const component_support::XmlElement& op) {
  if (session_user(op.Field("Sesion")) == nullptr) return outcome(true, kBadSession);
  auto card = exact_card(store_, op.Field("NoTarjeta"));
  if (!card) return outcome(true, kNoCard);
  auto patient = store_.find_patient(card->numero);
  // An inactive card and a card with no patient give the same message.
  if (!card->active() || !patient) return outcome(true, kInactiveCard);
  return outcome(false, "") + patient_fields(*patient);
}

std::string LoyaltyService::GetStatementPatientProducts(const component_support::XmlElement& op) {
  // This answer reports failures in its own fields, "IsError" and "Mensaje".
  auto failure = [](std::string_view message) {
    return xml_field("HayDetalles", "false") + xml_field("Mensaje", message) +
           xml_field("IsError", "true") + "<Detalles />";
  };
  if (session_user(op.Field("Sesion")) == nullptr) return failure(kBadSession);
  auto card = exact_card(store_, op.Field("NoTarjeta"));
  if (!card) return failure(kNoCard);
  std::string details;
  // An empty statement is not an error: HayDetalles is false, a message says the card has no
  // purchases, and IsError stays false.
  auto lines = store_.purchase_statement(card->numero);
  for (const StatementLine& line : lines) {
    details += xml_wrap(
        "DetalleCompras",
        xml_field("Fecha", line.fecha) + xml_field("Farmacia", line.farmacia) +
            xml_field("Codigo", line.codigo) + xml_field("Presentacion", line.presentacion) +
            xml_field("PiezasCompradas", whole(line.piezas_compradas)) +
            xml_field("ObsequiosEntregados", whole(line.obsequios_entregados)) +
            xml_field("ObsequiosPendientes", whole(line.obsequios_pendientes)) +
            xml_field("DescuentosMonto", format_decimal(line.descuentos_monto)) +
            xml_field("DescuentosPorcentaje", format_decimal(line.descuentos_porcentaje)) +
            xml_field("Programa", line.programa));
  }
  return xml_field("HayDetalles", lines.empty() ? "false" : "true") +
         xml_field("Mensaje", lines.empty() ? "La tarjeta no tiene compras registradas" : "") +
         xml_field("IsError", "false") + xml_wrap("Detalles", details);
}

std::string LoyaltyService::GetBonusProductList(const component_support::XmlElement& op) {
  // The answer is only the list: a failure is reported on every entry.
  std::string failure;
  std::optional<Card> card;
  // The checks stop at the first failure. The card is assigned inside the condition and is set
  // whenever failure stays empty.
  if (session_user(op.Field("Sesion")) == nullptr) {
    failure = kBadSession;
  } else if (card = exact_card(store_, op.Field("NoTarjeta")); !card) {
    failure = kNoCard;
  } else if (!card->active()) {
    failure = kInactiveCard;
  }
  std::vector<const component_support::XmlElement*> asked;
  if (const component_support::XmlElement* products = op.first_child("Productos")) {
    // With no Productos element, or no BonusProductList children, the answer is empty, even on a
    // failure.
    asked = products->children_named("BonusProductList");
  }
  std::string today = local_date();
  std::string entries;
  for (const component_support::XmlElement* product : asked) {
    std::string sku = product->Field("Sku");
    // A Piezas value that does not parse becomes nullopt, and grant reports that as kBadPieces.
    auto pieces = parse_whole(product->Field("Piezas"));
    BonusEntry entry;
    if (failure.empty()) {
      entry = grant(store_, card->numero, sku, pieces, today);
    } else {
      entry.sku = sku;
      entry.piezas_por_comprar = pieces.value_or(0);
      entry.hubo_error = true;
      entry.mensaje_error = failure;
    }
    entries += write_bonus_entry(entry);
  }
  return entries;
}

std::string LoyaltyService::GetInfoPromocionProduct(const component_support::XmlElement& op) {
  if (session_user(op.Field("Sesion")) == nullptr) return outcome(true, kBadSession);
  std::string sku = op.Field("Sku");
  std::string today = local_date();
  auto promotion = store_.promotion_of(sku, today);
  auto rule = store_.bonus_rule_of(sku, today);
  if (!promotion && !rule) return outcome(true, kNoPromotion);
  return outcome(false, "") +
         promotion_fields(sku, store_.product_description(sku), promotion, rule);
}

std::string LoyaltyService::CreateSalesFolioReceta(const component_support::XmlElement& op) {
  auto failure = [](std::string_view message) {
    return outcome(true, message) + xml_field("Pedido", "");
  };
  const ServiceUser* user = session_user(op.Field("Sesion"));
  if (user == nullptr) return failure(kBadSession);
  const component_support::XmlElement* order = op.first_child("Pedido");
  if (order == nullptr) return failure("Pedido requerido");
  Sale sale;
  // The chain and branch come from the session, not from the order.
  sale.cadena = user->cadena;
  sale.sucursal = user->sucursal;
  sale.usuario = order->Field("Usuario");
  sale.no_tarjeta = order->Field("NoTarjeta");
  sale.cedula = order->Field("CedulaProfesionalMedico");
  sale.no_ticket = order->Field("NoTicket");
  // The sale's date is taken from this service's clock.
  sale.fecha = local_date_time();
  auto card = exact_card(store_, sale.no_tarjeta);
  if (!card) return failure(kNoCard);
  if (!card->active()) return failure(kInactiveCard);
  if (sale.usuario != user->usuario) {
    return failure("El usuario del pedido no corresponde a la sesión");
  }
  if (sale.no_ticket.empty()) return failure("Número de ticket requerido");
  // A ticket may be registered only once per chain and branch; this is checked before any article
  // is read.
  if (store_.ticket_registered(sale.cadena, sale.sucursal, sale.no_ticket)) {
    return failure("El ticket " + sale.no_ticket + " ya fue registrado");
  }
  auto total = parse_decimal(order->Field("Total"));
  if (!total) return failure("Valor no válido en Total");
  sale.total = *total;
  std::vector<const component_support::XmlElement*> articles;
  // Articulos is looked for on the operation element, not inside Pedido.
  if (const component_support::XmlElement* list = op.first_child("Articulos"))
    articles = list->children_named("PedidoArticulos");
  for (const component_support::XmlElement* article : articles) {
    SaleLine line;
    line.sku = article->Field("Sku");
    if (line.sku.empty()) return failure("Sku requerido en los artículos del pedido");
    // Every decimal field of an article is required; any value that parse_decimal rejects refuses
    // the whole order.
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
      auto value = parse_decimal(article->Field(name));
      if (!value) return failure(std::string("Valor no válido en ") + name);
      *target = *value;
    }
    auto paid = parse_whole(article->Field("PiezasPagadas"));
    auto free = parse_whole(article->Field("PiezasGratis"));
    // Zero paid pieces pass here. grant then returns an error entry with all zeros, so such a line
    // passes the check below only if it claims no benefit.
    if (!paid || *paid < 0) return failure("Valor no válido en PiezasPagadas");
    if (!free || *free < 0) return failure("Valor no válido en PiezasGratis");
    line.piezas_pagadas = *paid;
    line.piezas_gratis = *free;
    sale.lines.push_back(std::move(line));
  }
  // The benefits are the programme's to give: each article must claim
  // exactly what this card is granted for the pieces it pays, and the total
  // must be what its articles come to. An order whose list was edited on the
  // way is refused.
  std::set<std::string> skus;
  double articles_total = 0;
  std::string today = local_date();
  for (const SaleLine& line : sale.lines) {
    // Each line is granted from the card's earlier paid pieces alone, so a repeated sku would be
    // granted twice.
    if (!skus.insert(line.sku).second) {
      return failure("El producto " + line.sku + " está repetido en el pedido");
    }
    // grant's error flag is not checked: a product outside the programme is granted zeros and must
    // claim zeros.
    BonusEntry granted = grant(store_, card->numero, line.sku, line.piezas_pagadas, today);
    if (line.piezas_gratis != granted.piezas_gratis ||
        !same_amount(line.porcentaje_descuento, granted.porcentaje_descuento) ||
        !same_amount(line.monto_descuento, granted.monto_descuento) ||
        !same_amount(line.precio_fijo, granted.precio_fijo)) {
      return failure("Los beneficios del producto " + line.sku +
                     " no son los que otorga el programa a la tarjeta");
    }
    // The total counts paid pieces at PrecioPOS only. For 2 × 50.00 + 1 × 30.00 = 130.00, a Total
    // of 130.004 is accepted.
    articles_total += static_cast<double>(line.piezas_pagadas) * line.precio_pos;
  }
  if (!same_amount(sale.total, articles_total)) {
    return failure("El total del pedido no corresponde a sus artículos");
  }
  // The authorisation returned by register_sale is sent back in Pedido.
  std::string authorisation = store_.register_sale(sale);
  return outcome(false, "") + xml_field("Pedido", authorisation);
}

}  // namespace demo_peers
