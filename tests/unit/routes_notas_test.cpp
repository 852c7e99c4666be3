// The sales-note route: its checks in their order, the note's XML as the
// component receives it, the log line of a refusal, and when a note is
// registered with the loyalty service (card, bonus list, service session).
#include <gtest/gtest.h>

#include "support/loyalty_routes.h"

namespace velt::testing {
namespace {

constexpr char kTarget[] = "/api/v4/ventas/notas";

// Builds the 400 reply envelope with a null result. The message is pasted in raw, with no JSON
// escaping, so any message passed here must hold no quotes or backslashes.
std::string refused(const std::string& message) {
  return R"({"result":null,"error":")" + message + R"("})";
}

// A note body around the given lines and loyalty member.
std::string Body(const std::string& items, const std::string& cso = "") {
  // The header fields (numalm 1, numcli 5, numvend 2, numuser 1, divisa P, tc 1) are the values
  // nota_xml writes back. The "cso" key is left out entirely when cso is empty, so Body(kLine)
  // sends no loyalty member at all, while Body(kLine, "null") sends an explicit null.
  return R"({"numalm":"1","numcli":"5","numvend":"2","numuser":"1","divisa":"P","tc":1,"items":)" +
         items + (cso.empty() ? "" : R"(,"cso":)" + cso) + "}";
}
// One valid line: quantity 2 at 12.5 with public price 15. The reply's total of 25 comes from
// kCreated's scripted row, not from anything this line computes.
const std::string kLine =
    R"([{"numart":"FA00001","cant":2,"precio":12.5,"preciopub":15,"codigo":"7502000000019","divisa":"P"}])";

// Writes one <Items> element in the order the route serializes it. Firma, PjeDesc and NumArtAb are
// always written as empty, 0 and empty, so this helper only fits lines that send none of those
// fields.
std::string line_xml(const std::string& numart, const std::string& cant, const std::string& precio,
                     const std::string& pub, const std::string& codigo, const std::string& divisa,
                     const std::string& obs = "") {
  return "<Items><Numart>" + numart + "</Numart><Cantidad>" + cant + "</Cantidad><PrecioUnitario>" +
         precio + "</PrecioUnitario><PrecioPub>" + pub +
         "</PrecioPub><Firma></Firma><PjeDesc>0</PjeDesc><Codigo>" + codigo +
         "</Codigo><NumArtAb></NumArtAb><Divisa>" + divisa + "</Divisa><Obs>" + obs +
         "</Obs></Items>";
}
// The default cso, an empty <Cso><NumTarj></NumTarj></Cso>, is what the note carries when the body
// has no loyalty member or a null one. Numest is always empty because Body never sends it.
std::string nota_xml(const std::string& items,
                     const std::string& cso = "<Cso><NumTarj></NumTarj></Cso>") {
  return "<Nota><Numalm>1</Numalm><Numest></Numest><Numcli>5</Numcli><Numvend>2</Numvend>"
         "<Numuser>1</Numuser><Divisa>P</Divisa><TC>1</TC>" +
         items + cso + "</Nota>";
}
// kLine as the component receives it: numbers keep their shortest text, so 12.5 stays "12.5" and
// the public price 15 is written "15".
const std::string kLineXml = line_xml("FA00001", "2", "12.5", "15", "7502000000019", "P");

// The component's scripted answer to kNotasCreate, as a one-element answer list: one row with
// numdoc 41, total 25.00 and an empty numtarj.
const std::string kCreated =
    "[" + rows_answer(ops::kNotasCreate, R"(<n numdoc="41" total="25.00" numtarj=""/>)") + "]";
// The same row as the client receives it: attributes come out in name order (numdoc, numtarj,
// total rather than the row's order), and total becomes the number 25 while numdoc stays text.
const std::string kCreatedJson =
    R"({"result":[{"numdoc":"41","numtarj":"","total":25}],"error":null})";

class NotasRoute : public LoyaltyRoutes {};

// A refusal case: status 400 with the message in the envelope, no scripted answers and no expected
// component calls.
LoyaltyCase refuses(std::string name, std::string body, const std::string& message) {
  return {.name = std::move(name),
          .method = "POST",
          .target = kTarget,
          .body = std::move(body),
          .status = 400,
          .reply = refused(message)};
}

// A success case: kCreated is scripted and exactly one kNotasCreate call carrying xml is expected,
// answered 201 with kCreatedJson. No service exchanges are listed, so any case built here also
// expects that nothing is registered with the loyalty service.
LoyaltyCase creates(std::string name, std::string body, std::string xml) {
  return {.name = std::move(name),
          .method = "POST",
          .target = kTarget,
          .body = std::move(body),
          .answers = kCreated,
          .status = 201,
          .reply = kCreatedJson,
          .calls = {{ops::kNotasCreate, std::move(xml)}}};
}

// Each body fails one check, and the cases show that only the first failing check is reported.
TEST_F(NotasRoute, ChecksInOrderFirstFailureWins) {
  // Valid header fields left open after the last comma, so each case appends its own "items" key
  // and the closing brace.
  const std::string head =
      R"({"numalm":"1","numcli":"5","numvend":"2","numuser":"1","divisa":"P",)";
  // Order traced by the cases: numcli, numvend, then divisa (the body with no numuser passes
  // straight to the currency message), then at least one line (an empty list and null both fail),
  // then each line in turn by numart, cant, preciopub (zero or negative), and divisa. FA2 has both
  // a zero quantity and a zero price, yet only its quantity is named, and FA3 is never reached.
  // Binding runs before all of these: 1.5 cannot fill an int32 quantity, and an empty body gives
  // "EOF".
  check_all({
      refuses("no customer", R"({"numvend":"","numuser":"","divisa":""})",
              "Número de cliente requerido - (numcli)"),
      refuses("no salesperson", R"({"numcli":"5"})", "Número de vendedor requerido - (numvend)"),
      // A note that names no user is the session's user's.
      refuses("no user", R"({"numcli":"5","numvend":"2"})",
              "Número de articulo requerido - (divisa)"),
      refuses("no currency", R"({"numcli":"5","numvend":"2","numuser":"1"})",
              "Número de articulo requerido - (divisa)"),
      refuses("no lines", head + R"("items":[]})", "Es necesario enviar almenos 1 artículo"),
      refuses("lines null", head + R"("items":null})", "Es necesario enviar almenos 1 artículo"),
      refuses("a line without article", head + R"("items":[{"cant":1}]})",
              "Uno de los articulos no tiene NumArt: "),
      refuses("quantity zero names its article",
              head + R"("items":[{"numart":"FA1","cant":0,"preciopub":1,"divisa":"P"}]})",
              "La cantidad de Existencia de un articulo es obligatoria en: FA1"),
      refuses(
          "public price zero",
          head + R"("items":[{"numart":"FA1","cant":1,"precio":5,"preciopub":0,"divisa":"P"}]})",
          "Precio de Artículo Obligatorio en: FA1"),
      refuses("public price negative",
              head + R"("items":[{"numart":"FA1","cant":1,"preciopub":-2,"divisa":"P"}]})",
              "Precio de Artículo Obligatorio en: FA1"),
      refuses("a line without currency",
              head + R"("items":[{"numart":"FA1","cant":1,"preciopub":2}]})",
              "Divisa de Artículo Obligatorio en: FA1"),
      refuses("the first bad line, the first bad field",
              head + R"("items":[{"numart":"FA1","cant":1,"preciopub":2,"divisa":"P"},)"
                     R"({"numart":"FA2","cant":0,"preciopub":0},{"numart":"FA3","cant":0}]})",
              "La cantidad de Existencia de un articulo es obligatoria en: FA2"),
      refuses("a quantity with decimals fails in binding",
              head + R"("items":[{"numart":"FA1","cant":1.5}]})",
              "json: cannot unmarshal number 1.5 into field Item.cant of type int32"),
      refuses("an empty body fails in binding", "", "EOF"),
  });
}

// A note that passes is sent to the component unchanged apart from XML escaping, and the
// component's own refusal comes back as a 400 with a log line.
TEST_F(NotasRoute, CreatesWhatPassesAndSendsTheNoteAsIs) {
  // In the remark case, a line holding only "obs" is written with empty and zero fields. The FA1
  // line, with quantity -1 and price 0, reaches the component in the same note. Its "firma" F<1>
  // is escaped to F&lt;1&gt;, and the key "numArtAb" fills NumArtAb. In the last case the ERP
  // raises an error: its text becomes the reply's message, and the log line joins the route path
  // and the component's name with " | ".
  check_all({
      creates("a plain note, its loyalty member written empty", Body(kLine), nota_xml(kLineXml)),
      creates(
          "a remark line is not checked",
          Body(R"([{"obs":"ENTREGA A DOMICILIO"},{"numart":"FA1","cant":-1,"precio":0,)"
               R"("preciopub":0.5,"divisa":"D","firma":"F<1>","numArtAb":"AB"}])"),
          nota_xml("<Items><Numart></Numart><Cantidad>0</Cantidad><PrecioUnitario>0"
                   "</PrecioUnitario><PrecioPub>0</PrecioPub><Firma></Firma><PjeDesc>0</PjeDesc>"
                   "<Codigo></Codigo><NumArtAb></NumArtAb><Divisa></Divisa><Obs>ENTREGA A "
                   "DOMICILIO</Obs></Items>"
                   "<Items><Numart>FA1</Numart><Cantidad>-1</Cantidad><PrecioUnitario>0"
                   "</PrecioUnitario><PrecioPub>0.5</PrecioPub><Firma>F&lt;1&gt;</Firma>"
                   "<PjeDesc>0</PjeDesc><Codigo></Codigo><NumArtAb>AB</NumArtAb><Divisa>D"
                   "</Divisa><Obs></Obs></Items>")),
      {.name = "the ERP's refusal",
       .method = "POST",
       .target = kTarget,
       .body = Body(kLine),
       .answers = "[" + RaiseAnswer(ops::kNotasCreate, "No existe el cliente 5") + "]",
       .status = 400,
       .reply = refused("No existe el cliente 5"),
       .calls = {{ops::kNotasCreate, nota_xml(kLineXml)}},
       .logs = {"/api/v4/ventas/notas | Error Notas.CreateNota(): No existe el cliente 5"}},
  });
}

TEST_F(NotasRoute, RegistersWithTheServiceOnlyACardWithItsBonusListInAServiceSession) {
  // One bonus entry. Every field it does not send appears in bonus_xml as 0, false or empty.
  const std::string bonus =
      R"([{"sku":"7502000000019","piezasPorComprar":2,"piezasGratis":1,"TipoPrecioDescuento":0,)"
      R"("huboError":false}])";
  // The entry as the note carries it: every field in a fixed order, with HuboError written as the
  // text false.
  const std::string bonus_xml =
      "<Bonus><Sku>7502000000019</Sku><PiezasPorComprar>2</PiezasPorComprar><PiezasGratis>1"
      "</PiezasGratis><PiezasAcumuladas>0</PiezasAcumuladas><PiezasPendientes>0"
      "</PiezasPendientes><PorcentajeDescuento>0</PorcentajeDescuento><MontoDescuento>0"
      "</MontoDescuento><TipoPrecioDescuento>0</TipoPrecioDescuento><PrecioFijo>0</PrecioFijo>"
      "<PorcentajePuntos>0</PorcentajePuntos><EfectivoxPunto>0</EfectivoxPunto><HuboError>false"
      "</HuboError><MensajeError></MensajeError></Bonus>";
  // None of these four notes talks to the service: a card alone, a card with a null list, a null
  // member, and a list without a card. The card and the list still travel inside <Cso>, and the
  // list follows NumTarj.
  check_all({
      creates("a card without a bonus list", Body(kLine, R"({"tarjetaCso":"5010000000001"})"),
              nota_xml(kLineXml, "<Cso><NumTarj>5010000000001</NumTarj></Cso>")),
      creates("a bonus list of null", Body(kLine, R"({"tarjetaCso":"5010000000001","bonus":null})"),
              nota_xml(kLineXml, "<Cso><NumTarj>5010000000001</NumTarj></Cso>")),
      creates("a loyalty member of null", Body(kLine, "null"), nota_xml(kLineXml)),
      creates("a bonus list without a card", Body(kLine, R"({"bonus":)" + bonus + "}"),
              nota_xml(kLineXml, "<Cso><NumTarj></NumTarj>" + bonus_xml + "</Cso>")),
  });

  // The same card and list in a session that never logged in to the service.
  change_session([](sesion::Sesion& s) { s.CSO.IdSesion.clear(); });
  // With the session's IdSesion cleared, a card with a non-empty list still produces only the note
  // call and no service request. The note's XML is the same as with a session.
  check(creates(
      "no service session", Body(kLine, R"({"tarjetaCso":"5010000000001","bonus":)" + bonus + "}"),
      nota_xml(kLineXml, "<Cso><NumTarj>5010000000001</NumTarj>" + bonus_xml + "</Cso>")));
}

TEST_F(NotasRoute, AnEmptyBonusListStillRegistersAnOrderWithoutArticles) {
  // The service's acceptance: HuboError false and Pedido 700003. That order number is then passed
  // to both follow-up component calls.
  const std::string accepted =
      service_envelope("Create_Sales_Folio_Receta",
                       "<HuboError>false</HuboError><MensajeError/><Pedido>700003</Pedido>");
  // Expected call order: the note is created first (numdoc 41), then Create_Sales_Folio_Receta is
  // sent, then kNadroGuardarLog records the card, the service's answer, order 700003 and document
  // 41, and finally kNadroCSOFillCamposEsp links NumAut 700003 and the card to NumDoc 41.
  const Reply r = check(
      {.name = "empty list",
       .method = "POST",
       .target = kTarget,
       .body = Body(kLine, R"({"tarjetaCso":"5010000000001","bonus":[]})"),
       .answers = kCreated,
       .service = {{"Create_Sales_Folio_Receta", {200, accepted}}},
       .actions = {"Create_Sales_Folio_Receta"},
       .status = 201,
       .reply = kCreatedJson,
       .calls = {
           {ops::kNotasCreate, nota_xml(kLineXml, "<Cso><NumTarj>5010000000001</NumTarj></Cso>")},
           {ops::kNadroGuardarLog, call_log_xml("6", "5010000000001", accepted, "700003", "41")},
           {ops::kNadroCSOFillCamposEsp,
            "<NadroMovimData><NumAut>700003</NumAut><NumTarj>5010000000001</NumTarj>"
            "<NumDoc>41</NumDoc></NadroMovimData>"}}});
  // Exactly one request reached the fake service, even though the note itself was also created.
  ASSERT_EQ(service_requests().size(), 1u);
  // The order takes Sesion SES-1 and Usuario farmacia7 from the fixture's session and NoTicket 41
  // from the created note. Total is 0 although the note's total is 25, and Articulos is empty
  // because the bonus list is empty.
  EXPECT_EQ(service_requests()[0].body,
            request_envelope("  <Create_Sales_Folio_Receta xmlns=\"http://tempuri.org/\">\n"
                             "   <Sesion>SES-1</Sesion>\n"
                             "   <Pedido>\n"
                             "    <NoTarjeta>5010000000001</NoTarjeta>\n"
                             "    <CedulaProfesionalMedico></CedulaProfesionalMedico>\n"
                             "    <Usuario>farmacia7</Usuario>\n"
                             "    <Total>0</Total>\n"
                             "    <NoTicket>41</NoTicket>\n"
                             "   </Pedido>\n"
                             "   <Articulos></Articulos>\n"
                             "  </Create_Sales_Folio_Receta>"));
}

}  // namespace
}  // namespace velt::testing
