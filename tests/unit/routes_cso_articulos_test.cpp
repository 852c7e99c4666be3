// The promotion and bonus-list routes of the loyalty integration: the
// article promotion asked of the ERP, the product promotion and the bonus
// list asked of a fake loyalty service, with their envelopes, answers,
// call-log records and log lines.
#include <gtest/gtest.h>

#include "support/loyalty_routes.h"

namespace velt::testing {
namespace {

constexpr char kApi[] = "/api/v4/especiales/cso/";
// The card number that the bonus-list call log must carry.
constexpr char kCard[] = "5010000000002";

std::string ok(const std::string& result) {
  return R"({"result":)" + result + R"(,"error":null})";
}
std::string refused(const std::string& message) {
  return R"({"result":null,"error":")" + message + R"("})";
}

class CsoArticulosRoutes : public LoyaltyRoutes {};

TEST_F(CsoArticulosRoutes, ArticlePromotionIsTheErpsAnswer) {
  // No service session is needed: the service is never asked.
  change_session([](sesion::Sesion& s) { s.CSO.IdSesion.clear(); });
  const std::string target = std::string(kApi) + "promo/FA00001";
  // The article promotion is answered from the component alone: no service actions are expected,
  // and no call log is written.
  check_all({
      {.name = "rows",
       .target = target,
       .answers = "[" +
                  rows_answer(ops::kNadroArtTienePromo,
                              R"(<p numart="FA00001" sku="7502000000019" piezascompra="2"/>)") +
                  "]",
       .reply = ok(R"([{"numart":"FA00001","piezascompra":"2","sku":"7502000000019"}])"),
       .calls = {{ops::kNadroArtTienePromo, "FA00001"}}},
      {.name = "no promotion",
       .target = target,
       .answers = "[" + rows_answer(ops::kNadroArtTienePromo, "") + "]",
       .reply = ok("null"),
       .calls = {{ops::kNadroArtTienePromo, "FA00001"}}},
  });
}

TEST_F(CsoArticulosRoutes, ProductPromotionIsRecordedUnlessRefused) {
  // HuboError is "True" with a capital T, which the first case shows is not taken as a refusal;
  // only "true" refuses.
  const std::string promo = service_envelope(
      "GetInfoPromocionProduct",
      "<HuboError>True</HuboError><MensajeError/><Sku>7502000000019</Sku>"
      "<Descripcion>AMBROXOL &amp; MIEL</Descripcion><PiezasCompra>2</PiezasCompra>");
  const std::string target = std::string(kApi) + "GetInfoPromocionProduct/7502000000019";
  check_all({
      {.name = "\"True\" is no refusal; texts decoded; code 9 without a card",
       .target = target,
       .service = {{"GetInfoPromocionProduct", {200, promo}}},
       .actions = {"GetInfoPromocionProduct"},
       .reply = ok(R"({"Descripcion":"AMBROXOL \u0026 MIEL","HuboError":"True",)"
                   R"("MensajeError":"","PiezasCompra":"2","Sku":"7502000000019"})"),
       .calls = {{ops::kNadroGuardarLog, call_log_xml("9", "", promo)}}},
      {.name = "refused",
       .target = target,
       .service = {{"GetInfoPromocionProduct",
                    {200, service_envelope("GetInfoPromocionProduct",
                                           "<HuboError>true</HuboError><MensajeError>El producto "
                                           "no tiene promoción vigente</MensajeError>")}}},
       .actions = {"GetInfoPromocionProduct"},
       .status = 400,
       .reply = refused("El producto no tiene promoción vigente"),
       .logs = {"/api/v4/especiales/cso/GetInfoPromocionProduct/7502000000019 | Error CSO "
                "Articulos.GetInfoPromocionProduct(): El producto no tiene promoción vigente"}},
  });
  // Before any service login the session id goes out empty.
  change_session([](sesion::Sesion& s) { s.CSO.IdSesion.clear(); });
  serve({{"GetInfoPromocionProduct", {200, promo}}});
  // Clears the earlier cases' requests so exactly the one below is checked.
  service_.clear_requests();
  get(target, token_);
  ASSERT_EQ(service_requests().size(), 1u);
  // After the session id is cleared, the Sesion element is sent empty instead of being left out.
  EXPECT_EQ(service_requests()[0].body,
            request_envelope("  <GetInfoPromocionProduct xmlns=\"http://tempuri.org/\">\n"
                             "   <Sesion></Sesion>\n"
                             "   <Sku>7502000000019</Sku>\n"
                             "  </GetInfoPromocionProduct>"));
  // The call log is still written, here built with the three further arguments of call_log_xml
  // empty.
  EXPECT_EQ(exec3(), args_of({{ops::kNadroGuardarLog, call_log_xml("9", "", promo, "", "", "")}}));
}

// One service entry; PiezasPendientes is padded with spaces and MontoDescuento is empty, to test
// how the numbers are read.
std::string Entry(const std::string& sku, const std::string& gratis, const std::string& error,
                  const std::string& mensaje) {
  return "<ResponseBonusList><Sku>" + sku +
         "</Sku><PiezasPorComprar>3</PiezasPorComprar><PiezasGratis>" + gratis +
         "</PiezasGratis><PiezasAcumuladas>1</PiezasAcumuladas><PiezasPendientes> 1 "
         "</PiezasPendientes><PorcentajeDescuento>10</PorcentajeDescuento><MontoDescuento>"
         "</MontoDescuento><TipoPrecioDescuento>1</TipoPrecioDescuento><PrecioFijo>199.5"
         "</PrecioFijo><PorcentajePuntos>2</PorcentajePuntos><EfectivoxPunto>0.1"
         "</EfectivoxPunto><HuboError>" +
         error + "</HuboError><MensajeError>" + mensaje + "</MensajeError></ResponseBonusList>";
}

std::string entry_json(const std::string& sku, const std::string& gratis, const std::string& error,
                       const std::string& mensaje) {
  // The expected JSON for an entry: the padded " 1 " becomes 1, the empty MontoDescuento becomes
  // 0, HuboError becomes a boolean, and TipoPrecioDescuento keeps its capital letters.
  return R"({"sku":")" + sku + R"(","piezasPorComprar":3,"piezasGratis":)" + gratis +
         R"(,"piezasAcumuladas":1,"piezasPendientes":1,"porcentajeDescuento":10,)"
         R"("montoDescuento":0,"TipoPrecioDescuento":1,"precioFijo":199.5,"porcentajePuntos":2,)"
         R"("efectivoxPunto":0.1,"huboError":)" +
         error + R"(,"mensajeError":")" + mensaje + R"("})";
}

TEST_F(CsoArticulosRoutes, BonusListAnswersTheEntriesAndRecordsTheExchange) {
  const std::string body =
      R"({"notarjeta":"5010000000002","productos":{"bonusproductlist":[)"
      R"({"sku":"7502000000118","piezas":3},{"sku":"7502000000064","piezas":1}]}})";
  // The second entry is flagged as an error with an escaped message, yet it is passed through
  // inside a successful reply.
  const std::string two = service_envelope(
      "GetBonusProductList",
      Entry("7502000000118", "1", "false", "") +
          Entry("7502000000064", "0", "True", "El producto no participa &amp; no"));
  const std::string none = service_envelope("GetBonusProductList", "");
  const std::string target = std::string(kApi) + "GetBonusProductList";
  // Successful exchanges answer 201 and log code 5 with the card; non-integer pieces are refused
  // before any service request; a SOAP fault answers 500 with a log line and no call log.
  check_all({
      {.name = "entries in order, a refused one passed through",
       .method = "POST",
       .target = target,
       .body = body,
       .service = {{"GetBonusProductList", {200, two}}},
       .actions = {"GetBonusProductList"},
       .status = 201,
       .reply = ok(
           "[" + entry_json("7502000000118", "1", "false", "") + "," +
           entry_json("7502000000064", "0", "true", R"(El producto no participa \u0026 no)") + "]"),
       .calls = {{ops::kNadroGuardarLog, call_log_xml("5", kCard, two)}}},
      {.name = "no entries: null",
       .method = "POST",
       .target = target,
       .body = body,
       .service = {{"GetBonusProductList", {200, none}}},
       .actions = {"GetBonusProductList"},
       .status = 201,
       .reply = ok("null"),
       .calls = {{ops::kNadroGuardarLog, call_log_xml("5", kCard, none)}}},
      {.name = "pieces that are no integer never reach the service",
       .method = "POST",
       .target = target,
       .body = R"({"notarjeta":"1","productos":{"bonusproductlist":[{"sku":"1","piezas":1.5}]}})",
       .status = 400,
       .reply = refused(
           "json: cannot unmarshal number 1.5 into field BonusProductList.piezas of type int32")},
      {.name = "a refused exchange is no success: a SOAP fault is an error, unrecorded",
       .method = "POST",
       .target = target,
       .body = body,
       .service = {{"GetBonusProductList", {500, soap_fault("Server was unable to process")}}},
       .actions = {"GetBonusProductList"},
       .status = 500,
       .reply = refused("El servicio de lealtad Nadro respondió con una falla: Server was unable "
                        "to process"),
       .logs = {"Soap.CallWsNadro() Error en la respuesta: falla SOAP: Server was unable to "
                "process"}},
  });
}

TEST_F(CsoArticulosRoutes, BonusListEnvelopeCarriesTheProductsInOrder) {
  serve({{"GetBonusProductList", {200, service_envelope("GetBonusProductList", "")}}});
  // Returns the body of the single service request, or a marker that makes the comparison fail if
  // there was not exactly one.
  const auto sent = [&](const std::string& body) {
    service_.clear_requests();
    EXPECT_EQ(post(std::string(kApi) + "GetBonusProductList", body, token_).status, 201);
    const auto requests = service_requests();
    return requests.size() == 1 ? requests[0].body : std::string("(no request)");
  };
  // Products keep their order, the sku is XML-escaped to A&lt;B, negative pieces pass through
  // unchecked, and the session id goes out as SES-1 when it has not been cleared.
  EXPECT_EQ(sent(R"({"notarjeta":"5010000000002","productos":{"bonusproductlist":[)"
                 R"({"sku":"7502000000118","piezas":3},{"sku":"A<B","piezas":-1}]}})"),
            request_envelope("  <GetBonusProductList xmlns=\"http://tempuri.org/\">\n"
                             "   <Sesion>SES-1</Sesion>\n"
                             "   <NoTarjeta>5010000000002</NoTarjeta>\n"
                             "   <Productos>\n"
                             "    <BonusProductList>\n"
                             "     <Sku>7502000000118</Sku>\n"
                             "     <Piezas>3</Piezas>\n"
                             "    </BonusProductList>\n"
                             "    <BonusProductList>\n"
                             "     <Sku>A&lt;B</Sku>\n"
                             "     <Piezas>-1</Piezas>\n"
                             "    </BonusProductList>\n"
                             "   </Productos>\n"
                             "  </GetBonusProductList>"));
  // With no products in the body, an empty Productos element is still sent.
  EXPECT_EQ(sent(R"({"notarjeta":"5010000000002"})"),
            request_envelope("  <GetBonusProductList xmlns=\"http://tempuri.org/\">\n"
                             "   <Sesion>SES-1</Sesion>\n"
                             "   <NoTarjeta>5010000000002</NoTarjeta>\n"
                             "   <Productos></Productos>\n"
                             "  </GetBonusProductList>"));
}

}  // namespace
}  // namespace velt::testing
