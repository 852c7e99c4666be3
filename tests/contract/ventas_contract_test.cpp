// The sales routes against the demo ERP: customers, walk-in customers,
// price calculation, suppliers and the price checker, so that the records
// the server sends and the rows the ERP answers stay in step.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "checadordeprecios/checador.h"
#include "contract/contract_fixture.h"

namespace velt::testing {
namespace {

namespace json = boost::json;

// Every test runs as a FERRETERIA session whose token is sent with each /api/v4 request; the
// /veltapi/v1 price checker requests below go without it.
class VentasContract : public ContractFixture {
 protected:
  void SetUp() override {
    ContractFixture::SetUp();
    token_ = log_in_as("FERRETERIA");
  }
  // A wrong status is recorded without stopping the test, so the body is still parsed and both
  // failures show; creating calls pass 201 as the expected status.
  json::value ok(const Reply& r, int status = 200) {
    EXPECT_EQ(r.status, status) << r.body;
    return json::parse(Result(r));
  }
  // Gives the member only when it exists and is a string; a missing key, null or number all give
  // "", so a check on an absent field fails by comparison instead of throwing.
  static std::string Text(const json::value& row, const char* key) {
    const auto* v = row.as_object().if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
  }
  std::string token_;
};

TEST_F(VentasContract, CustomersAreListedSearchedReadAndCreated) {
  const json::value all = ok(get("/api/v4/ventas/clientes", token_));
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.as_array().size(), 20u);  // the default page

  const json::value publico = ok(get("/api/v4/ventas/clientes?q=publico", token_));
  ASSERT_EQ(publico.as_array().size(), 1u);
  EXPECT_EQ(Text(publico.at(0), "numcli"), "0");
  EXPECT_EQ(Text(publico.at(0), "nombre"), "PUBLICO EN GENERAL");

  // An offset of 20 skips one default page, so a limit of 5 yields five rows only when at least 25
  // customers exist.
  const json::value paged = ok(get("/api/v4/ventas/clientes?limit=5&offset=20", token_));
  EXPECT_EQ(paged.as_array().size(), 5u);  // 25 customers in all

  const json::value read = ok(get("/api/v4/ventas/clientes/0", token_));
  ASSERT_EQ(read.as_array().size(), 1u);
  EXPECT_EQ(Text(read.at(0), "rfc"), "XAXX010101000");
  // An unknown customer is a 400 with a null result and the ERP's text as error, not a 404.
  const Reply missing = get("/api/v4/ventas/clientes/999", token_);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"result":null,"error":"No existe el cliente 999"})");

  const json::value created =
      ok(post("/api/v4/ventas/clientes",
              R"({"nombre":"FERRETERA DEL VALLE","rfc":"FVA010101AB1","idregimen":"601",)"
              R"("telefono":"3312345678","ciudad":"ZAPOPAN","cp":"45100"})",
              token_),
         201);
  ASSERT_EQ(created.as_array().size(), 1u);
  const std::string numcli = Text(created.at(0), "numcli");
  EXPECT_FALSE(numcli.empty());
  EXPECT_EQ(Text(created.at(0), "nombre"), "FERRETERA DEL VALLE");
  // Reading the new number back shows the city was stored, not merely echoed by the creating call.
  const json::value again = ok(get("/api/v4/ventas/clientes/" + numcli, token_));
  EXPECT_EQ(Text(again.at(0), "ciudad"), "ZAPOPAN");

  // The general search finds customers and walk-in customers alike.
  const json::value general = ok(get("/api/v4/ventas/clientes-search?q=del%20valle", token_));
  ASSERT_EQ(general.as_array().size(), 1u);
  EXPECT_EQ(Text(general.at(0), "numcli"), numcli);
}

TEST_F(VentasContract, AWalkInCustomerIsCreatedAndFoundByTheGeneralSearch) {
  // No tipoPE is sent here, so the "P" checked below comes from the default.
  const json::value created =
      ok(post("/api/v4/ventas/clienteseventuales",
              R"({"nombre":"Rosa","apellidos":"Ibarra Soto","telefono":"3300000000"})", token_),
         201);
  ASSERT_EQ(created.as_array().size(), 1u);
  EXPECT_EQ(Text(created.at(0), "tipope"), "P");  // the default kind reached the ERP
  const std::string numcliev = Text(created.at(0), "numcliev");
  EXPECT_FALSE(numcliev.empty());

  const json::value company =
      ok(post("/api/v4/ventas/clienteseventuales",
              R"({"nombre":"TALLER IBARRA","tipoPE":"E","rfc":"TIB010101AB1","idregimen":"601"})",
              token_),
         201);
  EXPECT_EQ(Text(company.at(0), "tipope"), "E");

  // "ibarra" matches both the person (Rosa Ibarra Soto, tipope "P") and the company (TALLER
  // IBARRA, tipope "E"), yet the general search marks both rows with tipo "E", so its tipo differs
  // from the walk-in's own tipope.
  const json::value general = ok(get("/api/v4/ventas/clientes-search?q=ibarra", token_));
  ASSERT_EQ(general.as_array().size(), 2u);
  for (const auto& row : general.as_array()) EXPECT_EQ(Text(row, "tipo"), "E");

  // The number just given to Rosa is sent again to show that a walk-in number cannot be reused.
  const Reply taken =
      post("/api/v4/ventas/clienteseventuales",
           R"({"numcliev":")" + numcliev + R"(","nombre":"OTRA","tipoPE":"E"})", token_);
  EXPECT_EQ(taken.status, 400);
  EXPECT_EQ(taken.body,
            R"({"result":null,"error":"Ya existe el cliente eventual )" + numcliev + R"("})");
}

TEST_F(VentasContract, APriceIsCalculatedForEachPaymentForm) {
  // A quantity of 0 is sent on purpose to show that it is priced as one piece.
  const std::string base = "/api/v4/ventas/calcularprecios?numart=FE00001&cantidad=0";
  const json::value cash = ok(get(base + "&formapago=EF", token_));
  ASSERT_EQ(cash.as_array().size(), 1u);
  const json::value& row = cash.at(0);
  EXPECT_EQ(Text(row, "numart"), "FE00001");
  EXPECT_EQ(row.at("cantidad").to_number<double>(), 1.0);  // a quantity of 0 is one piece
  const double lista = row.at("preciolista").to_number<double>();
  EXPECT_EQ(row.at("precio").to_number<double>(), lista);

  // An empty form, debit (TD) and transfer (TR) must all give exactly the list price read from the
  // cash answer.
  for (const char* forma : {"", "TD", "TR"}) {
    SCOPED_TRACE(forma);
    const json::value same = ok(get(base + "&formapago=" + forma, token_));
    EXPECT_EQ(same.at(0).at("precio").to_number<double>(), lista);
  }
  // Card payments carry a surcharge.
  const json::value card = ok(get(base + "&formapago=TC", token_));
  EXPECT_GT(card.at(0).at("precio").to_number<double>(), lista);

  // Credit is for registered customers only: the public, which a walk-in
  // customer buys as, is refused.
  const Reply refused = get(base + "&formapago=CR", token_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"result":null,"error":"Venta a credito requiere un cliente registrado"})");
  // Customer 0 is PUBLICO EN GENERAL, so naming it explicitly is refused with the same body as
  // naming no customer.
  EXPECT_EQ(get(base + "&formapago=CR&numcli=0", token_).body, refused.body);
  // Customer 1 is taken here as a registered customer whose credit is accepted.
  const json::value credit = ok(get(base + "&formapago=CR&numcli=1", token_));
  EXPECT_EQ(Text(credit.at(0), "numart"), "FE00001");

  const Reply unknown = get(base + "&formapago=XX", token_);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"result":null,"error":"Forma de pago no valida: XX"})");
  const Reply no_article = get("/api/v4/ventas/calcularprecios?formapago=EF", token_);
  // The j delimiter is needed because the body contains ")" followed by a quote, which would end a
  // plain R"( literal early.
  EXPECT_EQ(no_article.body,
            R"j({"result":null,"error":"Número/código de artículo requerido - (numart)"})j");
}

TEST_F(VentasContract, SuppliersAreSearched) {
  const json::value all = ok(get("/api/v4/compras/proveedores", token_));
  EXPECT_EQ(all.as_array().size(), 8u);
  const json::value found = ok(get("/api/v4/compras/proveedores?q=tornilleria", token_));
  ASSERT_EQ(found.as_array().size(), 1u);
  EXPECT_EQ(Text(found.at(0), "nombre"), "TORNILLERIA Y HERRAJES DEL BAJIO");
  const json::value page = ok(get("/api/v4/compras/proveedores?limit=3&offset=6", token_));
  // With 8 suppliers, an offset of 6 leaves only the 7th and 8th, so a limit of 3 returns 2.
  EXPECT_EQ(page.as_array().size(), 2u);
  // A search with no match answers a null result and null error rather than an empty array.
  EXPECT_EQ(get("/api/v4/compras/proveedores?q=zzzz", token_).body,
            R"({"result":null,"error":null})");
}

TEST_F(VentasContract, ThePriceCheckerAnswersByCodeAndByBarCode) {
  // The folder is set and applied before init() so the checker opens the FERRETERIA company.
  Settings().V1foldercia = root() + "/FERRETERIA";
  apply_settings();
  ASSERT_TRUE(checadordeprecios::init().ok());

  const Reply by_number = get("/veltapi/v1/articulos/FE00001");
  ASSERT_EQ(by_number.status, 200) << by_number.body;
  const json::value article = json::parse(by_number.body);
  EXPECT_EQ(Text(article, "numart"), "FE00001");
  ASSERT_TRUE(article.at("preciopub").is_string());  // the price as text
  const std::string codigo = Text(article, "codigo");
  ASSERT_EQ(codigo.size(), 13u);

  // The 13-character code from the first answer must find the same article, byte for byte.
  const Reply by_code = get("/veltapi/v1/articulos/" + codigo);
  EXPECT_EQ(by_code.status, 200);
  EXPECT_EQ(by_code.body, by_number.body);

  const Reply unknown = get("/veltapi/v1/articulos/NOEXISTE");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"msg":"No se encontró artículo"})");

  const Reply cia = get("/veltapi/v1/cia");
  EXPECT_EQ(cia.status, 200);
  const json::value company = json::parse(cia.body);
  // The company answer has exactly four members: the name plus the three non-empty text fields
  // checked below.
  EXPECT_EQ(company.as_object().size(), 4u);
  EXPECT_EQ(Text(company, "nombre"), "FERRETERIA LA TUERCA FELIZ");
  for (const char* key : {"rfc", "ciudad", "estado"}) {
    EXPECT_TRUE(company.at(key).is_string()) << key;
    EXPECT_FALSE(company.at(key).as_string().empty()) << key;
  }
}

}  // namespace
}  // namespace velt::testing
