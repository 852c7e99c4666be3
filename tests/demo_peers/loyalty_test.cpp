// The loyalty SOAP service: every operation's answer shape, its refusals,
// and the state that operations leave behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>

#include "peers_support.h"
#include "soap_client.h"

namespace demo_peers_test {
namespace {

namespace pt = boost::property_tree;
using Names = std::vector<std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kBadSession = "Sesión no válida o expirada";
constexpr const char* kNoCard = "La tarjeta no existe";
constexpr const char* kInactiveCard = "La tarjeta no está activada";

const Names kOutcome = {"HuboError", "MensajeError"};
const Names kCardAnswer = {"HuboError", "MensajeError",    "NoTarjeta",
                           "Estatus",   "Programa",        "FechaActivacion",
                           "Nombre",    "ApellidoPaterno", "ApellidoMaterno"};
const Names kPatientAnswer = {
    "HuboError", "MensajeError", "membresia",    "apellidopaterno", "apellidomaterno", "nombre",
    "direccion", "colonia",      "codigopostal", "ciudad",          "estado",          "rfc",
    "curp",      "sexo",         "estadocivil",  "fechanacimiento", "telefono",        "celular",
    "email"};
const Names kPromotionFields = {"Sku",
                                "Descripcion",
                                "Promocion",
                                "TipoPromocion",
                                "PiezasCompra",
                                "PiezasGratis",
                                "PorcentajeDescuento",
                                "MontoDescuento",
                                "PrecioFijo",
                                "TipoPrecioDescuento",
                                "PorcentajePuntos",
                                "EfectivoxPunto",
                                "VigenciaInicio",
                                "VigenciaFin"};
const Names kBonusEntry = {"Sku",
                           "PiezasPorComprar",
                           "PiezasGratis",
                           "PiezasAcumuladas",
                           "PiezasPendientes",
                           "PorcentajeDescuento",
                           "MontoDescuento",
                           "TipoPrecioDescuento",
                           "PrecioFijo",
                           "PorcentajePuntos",
                           "EfectivoxPunto",
                           "HuboError",
                           "MensajeError"};
const Names kStatementDetail = {"Fecha",
                                "Farmacia",
                                "Codigo",
                                "Presentacion",
                                "PiezasCompradas",
                                "ObsequiosEntregados",
                                "ObsequiosPendientes",
                                "DescuentosMonto",
                                "DescuentosPorcentaje",
                                "Programa"};

Names concat(const Names& a, const Names& b) {
  Names all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

std::string card_fields(const std::string& session, const std::string& card) {
  return Field("Sesion", session) + Field("NoTarjeta", card);
}

std::string activation_fields(const std::string& session, const std::string& card,
                              const std::string& telefono = "3300000001") {
  return Field("Sesion", session) + Field("Usuario", "MOSTRADOR") + Field("NoTarjeta", card) +
         Field("Nombre", "PAULA") + Field("ApellidoPaterno", "RUIZ") +
         Field("ApellidoMaterno", "SOTO") + Field("Telefono", telefono) +
         Field("Email", "paula@ejemplo.mx") + Field("Sexo", "F") +
         Field("FechaNacimiento", "1985-04-03") + Field("CP", "45010");
}

// The update spells its session and patient elements in lower case.
std::string update_fields(const std::string& session_element, const std::string& session,
                          const std::string& card, const std::string& email) {
  std::string patient = Field("Membresia", card) + Field("ApellidoPaterno", "HERNANDEZ") +
                        Field("ApellidoMaterno", "HERNANDEZ") + Field("Nombre", "LUIS") +
                        Field("Direccion", "AV. JUAREZ 738") + Field("Colonia", "CENTRO") +
                        Field("CodigoPostal", "44100") + Field("Ciudad", "ZAPOPAN") +
                        Field("Estado", "JALISCO") + Field("Rfc", "") + Field("Curp", "") +
                        Field("Sexo", "M") + Field("EstadoCivil", "CASADO") +
                        Field("FechaNacimiento", "1975-01-23") + Field("Telefono", "3378724123") +
                        Field("Celular", "3311110000") + Field("Email", email);
  return Field(session_element, session) + Field("paciente", patient);
}

struct Article {
  std::string sku, paid = "1", free = "0", percent = "0", amount = "0", fixed = "0";
};

// An order whose total is what its articles come to at 481.38 a piece,
// unless it gives one of its own.
std::string sale_fields(const std::string& session, const std::string& card,
                        const std::string& user, const std::string& ticket,
                        const std::vector<Article>& articles,
                        std::optional<std::string> given_total = std::nullopt) {
  std::string lines;
  double total = 0;
  for (const Article& a : articles) {
    total += std::strtod(a.paid.c_str(), nullptr) * 481.38;
    lines +=
        Field("PedidoArticulos",
              Field("Sku", a.sku) + Field("Precio", "481.38") + Field("PrecioPOS", "481.38") +
                  Field("PrecioFijo", a.fixed) + Field("PorcentajeDescuento", a.percent) +
                  Field("MontoDescuento", a.amount) + Field("PiezasPagadas", a.paid) +
                  Field("PiezasGratis", a.free) + Field("IVA", "0") + Field("PorcentajeIVA", "0"));
  }
  return Field("Sesion", session) +
         Field("Pedido", Field("NoTarjeta", card) + Field("CedulaProfesionalMedico", "") +
                             Field("Usuario", user) +
                             Field("Total", given_total.value_or(std::to_string(total))) +
                             Field("NoTicket", ticket)) +
         Field("Articulos", lines);
}

std::string login_fields(const std::string& user, const std::string& password,
                         const std::string& chain, const std::string& branch) {
  return Field("Usuario", user) + Field("Password", password) + Field("CodigoCadena", chain) +
         Field("CodigoSucursal", branch);
}

std::vector<const pt::ptree*> children_named(const pt::ptree& element, const std::string& name) {
  std::vector<const pt::ptree*> found;
  for (const auto& [child_name, child] : element) {
    if (child_name == name) found.push_back(&child);
  }
  return found;
}

void expect_values(const pt::ptree& element, const Values& values, const std::string& context) {
  for (const auto& [name, expected] : values) {
    std::string actual = Text(element, name);
    if (expected == "*") {
      EXPECT_TRUE(actual != "" && actual != "<absent>") << context << ": " << name;
    } else {
      EXPECT_EQ(actual, expected) << context << ": " << name;
    }
  }
}

class LoyaltyServiceTest : public ::testing::Test {
 protected:
  LoyaltyServiceTest() : erp_root_(copy_of_demo_erp(folder_.path())) { start(); }
  ~LoyaltyServiceTest() override {
    EXPECT_EQ(peers_->stop(), 0) << "the peers did not stop cleanly";
  }

  void start() {
    peers_ = std::make_unique<PeersProcess>(PeersOptions{folder_.path() + "/peers", erp_root_, {}});
  }
  unsigned short port() const { return peers_->loyalty_port(); }

  TempFolder folder_;
  std::string erp_root_;
  std::unique_ptr<PeersProcess> peers_;
};

TEST_F(LoyaltyServiceTest, OperationsAnswerInTheShapesTheServerReads) {
  struct Case {
    std::string operation;
    std::string fields;  // "{S}" stands for the service session id
    Names children;
    Values values;  // "*": any text but the empty one
  } cases[] = {
      {"GetInfoCard",
       card_fields("{S}", "5010000000001"),
       kCardAnswer,
       {{"HuboError", "false"},
        {"MensajeError", ""},
        {"NoTarjeta", "5010000000001"},
        {"Estatus", "ACTIVA"},
        {"Nombre", "JOSE"}}},
      // A telephone finds its patient's card.
      {"GetInfoCard",
       card_fields("{S}", "3375133424"),
       kCardAnswer,
       {{"HuboError", "false"}, {"NoTarjeta", "5010000000001"}}},
      {"GetInfoCard",
       card_fields("{S}", "5010000000010"),
       kCardAnswer,
       {{"HuboError", "false"}, {"Estatus", "INACTIVA"}, {"Nombre", ""}}},
      {"GetInfoCard",
       card_fields("{S}", "5019999999999"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kNoCard}}},
      {"GetInfoCard",
       card_fields("", "5010000000001"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kBadSession}}},
      {"GetInfoPatient",
       card_fields("{S}", "5010000000009"),
       kPatientAnswer,
       {{"HuboError", "false"},
        {"membresia", "5010000000009"},
        {"nombre", "ANA"},
        {"apellidopaterno", "GARCIA"},
        {"telefono", "3312345678"},
        {"rfc", ""}}},
      {"GetInfoPatient",
       card_fields("{S}", "5010000000010"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kInactiveCard}}},
      // Only the card lookup reads telephones.
      {"GetInfoPatient",
       card_fields("{S}", "3312345678"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kNoCard}}},
      {"UpdatePatient",
       update_fields("sesion", "{S}", "5010000000003", "luis@ejemplo.mx"),
       {"HuboError", "MensajeError", "Membresia"},
       {{"HuboError", "false"}, {"Membresia", "5010000000003"}}},
      // "Sesion" capitalised is not this operation's session element.
      {"UpdatePatient",
       update_fields("Sesion", "{S}", "5010000000003", "luis@ejemplo.mx"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kBadSession}}},
      {"ActivateCardUser",
       activation_fields("{S}", "5010000000011"),
       {"HuboError", "MensajeError", "NoTarjeta", "Estatus", "FechaActivacion"},
       {{"HuboError", "false"}, {"NoTarjeta", "5010000000011"}, {"Estatus", "ACTIVA"}}},
      {"ActivateCardUser",
       activation_fields("{S}", "5010000000001"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", "La tarjeta ya está activada"}}},
      {"ActivateCardUser",
       activation_fields("{S}", "5019999999999"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kNoCard}}},
      {"GetInfoPromocionProduct",
       Field("Sesion", "{S}") + Field("Sku", "7502000000019"),
       concat(kOutcome, kPromotionFields),
       {{"HuboError", "false"},
        {"TipoPromocion", "PIEZAS"},
        {"PiezasCompra", "2"},
        {"PiezasGratis", "1"},
        {"TipoPrecioDescuento", "0"}}},
      {"GetInfoPromocionProduct",
       Field("Sesion", "{S}") + Field("Sku", "7502000000033"),
       concat(kOutcome, kPromotionFields),
       {{"HuboError", "false"}, {"PrecioFijo", "199.5"}, {"TipoPrecioDescuento", "3"}}},
      {"GetInfoPromocionProduct",
       Field("Sesion", "{S}") + Field("Sku", "7502000000064"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", "El producto no tiene promoción vigente"}}},
      {"GetInfoPromocionProduct",
       Field("Sesion", "") + Field("Sku", "7502000000019"),
       kOutcome,
       {{"HuboError", "true"}, {"MensajeError", kBadSession}}},
      {"Create_Sales_Folio_Receta",
       sale_fields("{S}", "5010000000005", kUser, "501", {{"7502000000019", "2", "1"}}),
       {"HuboError", "MensajeError", "Pedido"},
       {{"HuboError", "false"}, {"MensajeError", ""}, {"Pedido", "*"}}},
  };
  std::string session = login_session(port());
  for (const Case& c : cases) {
    std::string fields = std::regex_replace(c.fields, std::regex(R"(\{S\})"), session);
    SoapAnswer answer = call_soap(port(), c.operation, fields);
    std::string context = c.operation + " " + c.fields;
    ASSERT_EQ(answer.status, 200) << context << "\n" << answer.body;
    EXPECT_EQ(child_names(answer.result), c.children) << context;
    expect_values(answer.result, c.values, context);
  }
}

TEST_F(LoyaltyServiceTest, LoginGivesANewSessionOrTheRefusal) {
  struct Case {
    std::string user, password, chain, branch, message;  // message empty: accepted
  } cases[] = {
      {kUser, kPassword, "1000", "1001", ""},
      {"demo.centro", "Centro-Demo-1234", "1000", "1002", ""},
      {kUser, "cambiar-esta-clave", "1000", "1001", "Usuario o contraseña incorrectos"},
      {kUser, "", "1000", "1001", "Usuario o contraseña incorrectos"},
      {"nadie", kPassword, "1000", "1001", "Usuario o contraseña incorrectos"},
      {kUser, kPassword, "1000", "1002", "La cadena o la sucursal no corresponden al usuario"},
      {kUser, kPassword, "2000", "1001", "La cadena o la sucursal no corresponden al usuario"},
  };
  std::vector<std::string> sessions;
  for (const Case& c : cases) {
    SoapAnswer answer =
        call_soap(port(), "Login", login_fields(c.user, c.password, c.chain, c.branch));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(child_names(answer.result), (Names{"HuboError", "MensajeError", "Sesion"}));
    EXPECT_EQ(Text(answer.result, "HuboError"), c.message.empty() ? "false" : "true") << c.user;
    EXPECT_EQ(Text(answer.result, "MensajeError"), c.message) << c.user;
    std::string session = Text(answer.result, "Sesion");
    if (c.message.empty()) {
      EXPECT_FALSE(session.empty());
      sessions.push_back(session);
    } else {
      EXPECT_EQ(session, "") << c.user;
    }
  }
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], sessions[1]);
}

TEST_F(LoyaltyServiceTest, SpecialPromotionsAreGivenForTheCredentialsAlone) {
  auto request = [](const std::string& element, const std::string& user,
                    const std::string& password, const std::string& chain) {
    return Field(element, Field("Usuario", user) + Field("Password", password) +
                              Field("CodigoCadena", chain));
  };
  SoapAnswer answer =
      call_soap(port(), "GetPromocionesEspeciales", request("request", kUser, kPassword, "1000"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(child_names(answer.result), (Names{"HuboError", "MensajeError", "Promociones"}));
  EXPECT_EQ(Text(answer.result, "HuboError"), "false");
  std::vector<std::string> skus;
  for (const pt::ptree* promotion :
       children_named(answer.result.get_child("Promociones"), "PromocionEspecial")) {
    EXPECT_EQ(child_names(*promotion), kPromotionFields);
    skus.push_back(Text(*promotion, "Sku"));
  }
  EXPECT_EQ(skus, (Names{"7502000000019", "7502000000026", "7502000000118"}));

  struct Refusal {
    std::string fields, message;
  } refusals[] = {
      {request("request", kUser, "otra", "1000"), "Usuario o contraseña incorrectos"},
      {request("request", kUser, kPassword, "2000"),
       "La cadena o la sucursal no corresponden al usuario"},
      // The credentials travel inside the lower-case "request" element.
      {request("Request", kUser, kPassword, "1000"), "Usuario o contraseña incorrectos"},
  };
  for (const Refusal& r : refusals) {
    SoapAnswer refused = call_soap(port(), "GetPromocionesEspeciales", r.fields);
    EXPECT_EQ(Text(refused.result, "HuboError"), "true") << r.fields;
    EXPECT_EQ(Text(refused.result, "MensajeError"), r.message) << r.fields;
    EXPECT_TRUE(refused.result.get_child("Promociones").empty()) << r.fields;
  }
}

TEST_F(LoyaltyServiceTest, StatementAnswersWithItsOwnErrorFields) {
  struct Case {
    std::string session, card;
    std::string hay_detalles, is_error, mensaje;
    size_t details;
  } cases[] = {
      {"{S}", "5010000000001", "true", "false", "", 2},
      {"{S}", "5010000000003", "false", "false", "La tarjeta no tiene compras registradas", 0},
      {"{S}", "5019999999999", "false", "true", kNoCard, 0},
      {"", "5010000000001", "false", "true", kBadSession, 0},
  };
  std::string session = login_session(port());
  for (const Case& c : cases) {
    SoapAnswer answer = call_soap(port(), "GetStatementPatientProducts",
                                  card_fields(c.session.empty() ? "" : session, c.card));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(child_names(answer.result), (Names{"HayDetalles", "Mensaje", "IsError", "Detalles"}));
    EXPECT_EQ(Text(answer.result, "HayDetalles"), c.hay_detalles) << c.card;
    EXPECT_EQ(Text(answer.result, "IsError"), c.is_error) << c.card;
    EXPECT_EQ(Text(answer.result, "Mensaje"), c.mensaje) << c.card;
    auto details = children_named(answer.result.get_child("Detalles"), "DetalleCompras");
    ASSERT_EQ(details.size(), c.details) << c.card;
    for (const pt::ptree* detail : details) {
      EXPECT_EQ(child_names(*detail), kStatementDetail);
    }
    if (!details.empty()) {
      expect_values(*details[0],
                    {{"Fecha", "2024-03-10"},
                     {"Farmacia", "FARMACIA SAN RAFAEL"},
                     {"Codigo", "7502000000019"},
                     {"PiezasCompradas", "2"},
                     {"ObsequiosEntregados", "1"},
                     {"Programa", "COMPRA 2 Y LLEVA 1 GRATIS"}},
                    c.card);
      expect_values(*details[1], {{"Codigo", "7502000000026"}, {"DescuentosPorcentaje", "10"}},
                    c.card);
    }
  }
}

TEST_F(LoyaltyServiceTest, BonusEntriesCarryEachKindOfBenefit) {
  struct Case {
    std::string sku, piezas;
    Values values;
  } cases[] = {
      // Buy 2, get 1: the free pieces and what is left for the next one.
      {"7502000000019",
       "1",
       {{"PiezasPorComprar", "1"},
        {"PiezasGratis", "0"},
        {"PiezasAcumuladas", "0"},
        {"PiezasPendientes", "1"},
        {"TipoPrecioDescuento", "0"},
        {"PorcentajePuntos", "2"},
        {"EfectivoxPunto", "0.1"},
        {"HuboError", "false"},
        {"MensajeError", ""}}},
      {"7502000000019", "2", {{"PiezasGratis", "1"}, {"PiezasPendientes", "2"}}},
      {"7502000000019", "5", {{"PiezasGratis", "2"}, {"PiezasPendientes", "1"}}},
      {"7502000000026",
       "2",
       {{"PiezasPorComprar", "2"}, {"PorcentajeDescuento", "10"}, {"TipoPrecioDescuento", "1"}}},
      {"7502000000040", "1", {{"MontoDescuento", "25"}, {"TipoPrecioDescuento", "2"}}},
      {"7502000000033", "1", {{"PrecioFijo", "199.5"}, {"TipoPrecioDescuento", "3"}}},
      {"7502000000064",
       "1",
       {{"PiezasPorComprar", "1"},
        {"HuboError", "true"},
        {"MensajeError", "El producto no participa en el programa de lealtad"}}},
      {"7502000000019",
       "0",
       {{"HuboError", "true"}, {"MensajeError", "Número de piezas no válido"}}},
      {"7502000000019",
       "dos",
       {{"HuboError", "true"}, {"MensajeError", "Número de piezas no válido"}}},
  };
  std::string products;
  for (const Case& c : cases) {
    products += Field("BonusProductList", Field("Sku", c.sku) + Field("Piezas", c.piezas));
  }
  SoapAnswer answer =
      call_soap(port(), "GetBonusProductList",
                card_fields(login_session(port()), "5010000000004") + Field("Productos", products));
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto entries = children_named(answer.result, "ResponseBonusList");
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(child_names(answer.result).size(), entries.size()) << "only entries in the list";
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(child_names(*entries[i]), kBonusEntry);
    EXPECT_EQ(Text(*entries[i], "Sku"), cases[i].sku);
    expect_values(*entries[i], cases[i].values, cases[i].sku + " x " + cases[i].piezas);
  }
}

TEST_F(LoyaltyServiceTest, BonusListReportsAFailureOnEveryEntry) {
  struct Case {
    std::string session, card, message;
  } cases[] = {
      {"", "5010000000004", kBadSession},
      {"{S}", "5019999999999", kNoCard},
      {"{S}", "5010000000012", kInactiveCard},
  };
  std::string session = login_session(port());
  std::string products =
      Field("BonusProductList", Field("Sku", "7502000000019") + Field("Piezas", "1")) +
      Field("BonusProductList", Field("Sku", "7502000000026") + Field("Piezas", "1"));
  for (const Case& c : cases) {
    SoapAnswer answer = call_soap(
        port(), "GetBonusProductList",
        card_fields(c.session.empty() ? "" : session, c.card) + Field("Productos", products));
    auto entries = children_named(answer.result, "ResponseBonusList");
    ASSERT_EQ(entries.size(), 2u) << c.card;
    for (const pt::ptree* entry : entries) {
      expect_values(*entry, {{"HuboError", "true"}, {"MensajeError", c.message}}, c.card);
    }
  }
  SoapAnswer empty = call_soap(port(), "GetBonusProductList",
                               card_fields(session, "5010000000004") + "<Productos></Productos>");
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(child_names(empty.result).empty());
}

TEST_F(LoyaltyServiceTest, RegisteredSalesAccumulateTowardsFreePieces) {
  std::string session = login_session(port());
  const std::string card = "5010000000006";
  auto bonus = [&] {
    SoapAnswer answer = call_soap(
        port(), "GetBonusProductList",
        card_fields(session, card) +
            Field("Productos",
                  Field("BonusProductList", Field("Sku", "7502000000019") + Field("Piezas", "1"))));
    return answer.result.get_child("ResponseBonusList");
  };
  expect_values(bonus(),
                {{"PiezasAcumuladas", "0"}, {"PiezasGratis", "0"}, {"PiezasPendientes", "1"}},
                "before the sale");

  SoapAnswer sale = call_soap(port(), "Create_Sales_Folio_Receta",
                              sale_fields(session, card, kUser, "T-100", {{"7502000000019"}}));
  ASSERT_EQ(Text(sale.result, "HuboError"), "false") << sale.body;
  expect_values(bonus(),
                {{"PiezasAcumuladas", "1"}, {"PiezasGratis", "1"}, {"PiezasPendientes", "2"}},
                "after the sale");

  SoapAnswer statement =
      call_soap(port(), "GetStatementPatientProducts", card_fields(session, card));
  auto details = children_named(statement.result.get_child("Detalles"), "DetalleCompras");
  ASSERT_EQ(details.size(), 1u);
  expect_values(*details[0], {{"Codigo", "7502000000019"}, {"PiezasCompradas", "1"}}, "statement");

  // A ticket is registered once per branch; another branch has its own numbers.
  SoapAnswer again = call_soap(port(), "Create_Sales_Folio_Receta",
                               sale_fields(session, card, kUser, "T-100", {{"7502000000019"}}));
  expect_values(again.result,
                {{"HuboError", "true"},
                 {"MensajeError", "El ticket T-100 ya fue registrado"},
                 {"Pedido", ""}},
                "same ticket");
  std::string other_branch = Text(
      call_soap(port(), "Login", login_fields("demo.centro", "Centro-Demo-1234", "1000", "1002"))
          .result,
      "Sesion");
  // The card's paid pieces count in every branch: this one earns a free one.
  SoapAnswer elsewhere = call_soap(
      port(), "Create_Sales_Folio_Receta",
      sale_fields(other_branch, card, "demo.centro", "T-100", {{"7502000000019", "1", "1"}}));
  EXPECT_EQ(Text(elsewhere.result, "HuboError"), "false") << elsewhere.body;
  EXPECT_NE(Text(elsewhere.result, "Pedido"), Text(sale.result, "Pedido"));
}

TEST_F(LoyaltyServiceTest, SaleRegistrationRefusals) {
  std::string session = login_session(port());
  struct Case {
    std::string fields, message;
  } cases[] = {
      {sale_fields("", "5010000000007", kUser, "1", {}), kBadSession},
      {sale_fields(session, "5019999999999", kUser, "2", {}), kNoCard},
      {sale_fields(session, "5010000000010", kUser, "3", {}), kInactiveCard},
      // The order names the loyalty user of the session, not the ERP's user.
      {sale_fields(session, "5010000000007", "1", "4", {}),
       "El usuario del pedido no corresponde a la sesión"},
      {sale_fields(session, "5010000000007", kUser, "", {}), "Número de ticket requerido"},
      {sale_fields(session, "5010000000007", kUser, "5", {{"7502000000019", "uno"}}),
       "Valor no válido en PiezasPagadas"},
  };
  for (const Case& c : cases) {
    SoapAnswer answer = call_soap(port(), "Create_Sales_Folio_Receta", c.fields);
    ASSERT_EQ(answer.status, 200) << answer.body;
    expect_values(answer.result,
                  {{"HuboError", "true"}, {"MensajeError", c.message}, {"Pedido", ""}}, c.message);
  }
  // An order without articles is still registered.
  SoapAnswer empty = call_soap(port(), "Create_Sales_Folio_Receta",
                               sale_fields(session, "5010000000007", kUser, "6", {}));
  EXPECT_EQ(Text(empty.result, "HuboError"), "false") << empty.body;
}

// The benefits of a sale are the programme's: an order claims exactly what
// the card is granted for the pieces it pays (what GetBonusProductList
// answers), or it is refused, as a list edited at the point of sale must be.
TEST_F(LoyaltyServiceTest, ASaleClaimsExactlyTheBenefitsTheProgrammeGrants) {
  std::string session = login_session(port());
  const std::string card = "5010000000005";           // no purchases before
  const std::string ambroxol = "7502000000019";       // buy 2, get 1
  const std::string losartan = "7502000000026";       // 10 % off
  const std::string ambroxol_tabs = "7502000000040";  // 25.00 off a piece
  const std::string cetirizina = "7502000000033";     // fixed price 199.50
  const std::string loratadina = "7502000000064";     // no part in the programme
  const std::string wrong = "Los beneficios del producto ";
  struct Case {
    std::string name;
    std::vector<Article> articles;
    std::optional<std::string> total;
    std::string refusal;  // empty: registered
  } cases[] = {
      {"what the list grants", {{ambroxol, "2", "1"}, {losartan, "1", "0", "10"}}, {}, ""},
      {"more free pieces", {{ambroxol, "2", "40"}}, {}, wrong + ambroxol},
      {"fewer free pieces", {{ambroxol, "2", "0"}}, {}, wrong + ambroxol},
      {"a percentage on a pieces rule", {{ambroxol, "2", "1", "100"}}, {}, wrong + ambroxol},
      {"a larger percentage", {{losartan, "1", "0", "50"}}, {}, wrong + losartan},
      {"the amount off", {{ambroxol_tabs, "3", "0", "0", "25"}}, {}, ""},
      {"another amount off", {{ambroxol_tabs, "3", "0", "0", "481.38"}}, {}, wrong + ambroxol_tabs},
      {"the fixed price", {{cetirizina, "1", "0", "0", "0", "199.5"}}, {}, ""},
      {"another fixed price", {{cetirizina, "1", "0", "0", "0", "0.01"}}, {}, wrong + cetirizina},
      // A product the service said takes no part is welcome when it claims
      // nothing.
      {"a product outside, claiming nothing", {{loratadina, "1"}}, {}, ""},
      {"a product outside, claiming free pieces",
       {{loratadina, "1", "40", "100"}},
       {},
       wrong + loratadina},
      {"one product twice",
       {{losartan, "1", "0", "10"}, {losartan, "1", "0", "10"}},
       {},
       "El producto " + losartan + " está repetido en el pedido"},
      {"a total of its own",
       {{losartan, "1", "0", "10"}},
       "1.00",
       "El total del pedido no corresponde a sus artículos"},
  };
  int ticket = 900;
  for (const Case& c : cases) {
    SoapAnswer answer =
        call_soap(port(), "Create_Sales_Folio_Receta",
                  sale_fields(session, card, kUser, std::to_string(++ticket), c.articles, c.total));
    ASSERT_EQ(answer.status, 200) << c.name << "\n" << answer.body;
    if (c.refusal.empty()) {
      EXPECT_EQ(Text(answer.result, "HuboError"), "false") << c.name << "\n" << answer.body;
      continue;
    }
    EXPECT_EQ(Text(answer.result, "HuboError"), "true") << c.name;
    EXPECT_EQ(Text(answer.result, "MensajeError").rfind(c.refusal, 0), 0u)
        << c.name << ": " << Text(answer.result, "MensajeError");
    EXPECT_EQ(Text(answer.result, "Pedido"), "") << c.name;
  }
}

TEST_F(LoyaltyServiceTest, MessagesThatAreNoOperationOfTheServiceGetAFaultOrAnHttpError) {
  const std::string login = login_fields(kUser, kPassword, "1000", "1001");
  const std::string ns = kServiceNamespace;
  struct Case {
    std::string name, method, path, action, body;
    int status;
    std::string fault;  // part of the fault's text
  } cases[] = {
      {"unknown operation", "POST", kEndpointPath, ns + "Nada", soap_envelope("Nada", ""), 500,
       "Nada"},
      {"action of another operation", "POST", kEndpointPath, ns + "GetInfoCard",
       soap_envelope("Login", login), 500, "SOAPAction"},
      {"no action", "POST", kEndpointPath, "", soap_envelope("Login", login), 500, "SOAPAction"},
      {"other namespace", "POST", kEndpointPath, "http://example.org/Login",
       soap_envelope("Login", login, "http://example.org/"), 500, "Login"},
      {"not XML", "POST", kEndpointPath, ns + "Login", "<soap:Envelope", 500, "XML"},
      {"DOCTYPE", "POST", kEndpointPath, ns + "Login",
       "<!DOCTYPE x [<!ENTITY a \"b\">]>" + soap_envelope("Login", login), 500, "DOCTYPE"},
      {"not SOAP", "POST", kEndpointPath, ns + "Login", "<Login/>", 500, "SOAP"},
      {"GET", "GET", kEndpointPath, ns + "Login", "", 405, ""},
      {"other path", "POST", "/otro.asmx", ns + "Login", soap_envelope("Login", login), 404, ""},
      {"quoted action", "POST", kEndpointPath, "\"" + ns + "Login\"", soap_envelope("Login", login),
       200, ""},
      {"production path", "POST", "/WSRerirovedodEzeve.asmx", ns + "Login",
       soap_envelope("Login", login), 200, ""},
  };
  for (const Case& c : cases) {
    SoapAnswer answer = call_soap_raw(port(), c.action, c.body, c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << c.name << "\n" << answer.body;
    if (c.status == 500) {
      EXPECT_NE(answer.fault.find(c.fault), std::string::npos) << c.name << ": " << answer.fault;
    }
    if (c.status == 200) {
      EXPECT_EQ(Text(answer.result, "HuboError"), "false") << c.name;
    }
  }
}

TEST_F(LoyaltyServiceTest, ActivationAndUpdateAreReadBack) {
  std::string session = login_session(port());
  SoapAnswer activated = call_soap(port(), "ActivateCardUser",
                                   activation_fields(session, "5010000000010", "3355550000"));
  ASSERT_EQ(Text(activated.result, "HuboError"), "false") << activated.body;
  SoapAnswer patient = call_soap(port(), "GetInfoPatient", card_fields(session, "5010000000010"));
  expect_values(patient.result,
                {{"HuboError", "false"},
                 {"nombre", "PAULA"},
                 {"apellidopaterno", "RUIZ"},
                 {"apellidomaterno", "SOTO"},
                 {"telefono", "3355550000"},
                 {"codigopostal", "45010"},
                 {"fechanacimiento", "1985-04-03"}},
                "activated patient");
  SoapAnswer by_phone = call_soap(port(), "GetInfoCard", card_fields(session, "3355550000"));
  EXPECT_EQ(Text(by_phone.result, "NoTarjeta"), "5010000000010");
  EXPECT_EQ(Text(by_phone.result, "Estatus"), "ACTIVA");

  SoapAnswer updated =
      call_soap(port(), "UpdatePatient",
                update_fields("sesion", session, "5010000000003", "nuevo@ejemplo.mx"));
  ASSERT_EQ(Text(updated.result, "HuboError"), "false") << updated.body;
  SoapAnswer reread = call_soap(port(), "GetInfoPatient", card_fields(session, "5010000000003"));
  expect_values(reread.result, {{"email", "nuevo@ejemplo.mx"}, {"celular", "3311110000"}},
                "updated patient");
}

TEST_F(LoyaltyServiceTest, StoredChangesOutliveARestartAndSessionsDoNot) {
  std::string session = login_session(port());
  SoapAnswer activated =
      call_soap(port(), "ActivateCardUser", activation_fields(session, "5010000000012"));
  ASSERT_EQ(Text(activated.result, "HuboError"), "false") << activated.body;

  ASSERT_EQ(peers_->stop(), 0);
  start();
  SoapAnswer stale = call_soap(port(), "GetInfoCard", card_fields(session, "5010000000012"));
  EXPECT_EQ(Text(stale.result, "MensajeError"), kBadSession);
  SoapAnswer card =
      call_soap(port(), "GetInfoCard", card_fields(login_session(port()), "5010000000012"));
  EXPECT_EQ(Text(card.result, "Estatus"), "ACTIVA");
  EXPECT_EQ(Text(card.result, "Nombre"), "PAULA");
}

// The demo ERP's pharmacy and the service must agree: its credentials log
// in, and its customers' cards are the service's patients.
TEST_F(LoyaltyServiceTest, TheDemoPharmacyMatchesTheService) {
  const std::string farmacia = erp_root_ + "/FARMACIA/velt.db";
  auto module = sql(farmacia, "SELECT * FROM nadro_modulo");
  ASSERT_EQ(module.size(), 1u);
  EXPECT_EQ(module[0]["nadrourlws"], "1") << "the demo pharmacy uses the test endpoint";
  SoapAnswer login = call_soap(port(), "Login",
                               login_fields(module[0]["nadrousr"], module[0]["nadropsw"],
                                            module[0]["idcadena"], module[0]["idsucursal"]));
  ASSERT_EQ(Text(login.result, "HuboError"), "false") << login.body;
  std::string session = Text(login.result, "Sesion");
  SoapAnswer promotions =
      call_soap(port(), "GetPromocionesEspeciales",
                Field("request", Field("Usuario", module[0]["nadrousr"]) +
                                     Field("Password", module[0]["nadropsw"]) +
                                     Field("CodigoCadena", module[0]["idcadena"])));
  EXPECT_EQ(Text(promotions.result, "HuboError"), "false");

  auto customers = sql(farmacia,
                       "SELECT nombre, telefono, email, cp, tarjeta FROM clientes "
                       "WHERE tarjeta <> '' ORDER BY tarjeta");
  ASSERT_FALSE(customers.empty());
  for (auto& customer : customers) {
    SoapAnswer patient =
        call_soap(port(), "GetInfoPatient", card_fields(session, customer["tarjeta"]));
    ASSERT_EQ(Text(patient.result, "HuboError"), "false") << customer["tarjeta"];
    EXPECT_EQ(Text(patient.result, "nombre") + " " + Text(patient.result, "apellidopaterno") + " " +
                  Text(patient.result, "apellidomaterno"),
              customer["nombre"]);
    EXPECT_EQ(Text(patient.result, "telefono"), customer["telefono"]);
    EXPECT_EQ(Text(patient.result, "email"), customer["email"]);
    EXPECT_EQ(Text(patient.result, "codigopostal"), customer["cp"]);
  }
  // Every bonus rule and promotion is on an article of the pharmacy.
  SoapAnswer list =
      call_soap(port(), "GetPromocionesEspeciales",
                Field("request", Field("Usuario", kUser) + Field("Password", kPassword) +
                                     Field("CodigoCadena", "1000")));
  for (const pt::ptree* promotion :
       children_named(list.result.get_child("Promociones"), "PromocionEspecial")) {
    auto article = sql(
        farmacia, "SELECT descrip FROM articulos WHERE codigo = '" + Text(*promotion, "Sku") + "'");
    ASSERT_EQ(article.size(), 1u) << Text(*promotion, "Sku");
    EXPECT_EQ(article[0]["descrip"], Text(*promotion, "Descripcion"));
  }
}

}  // namespace
}  // namespace demo_peers_test
