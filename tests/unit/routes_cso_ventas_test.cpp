// The loyalty registration of a sales note: how the note's lines meet the
// card's bonus entries to make the order and its total, the order sent to a
// fake loyalty service, the call-log record and the benefits written onto
// the ERP document, and what the client learns when any of it fails after
// the note exists.
#include <gtest/gtest.h>

#include "especiales/cso/ventas.h"
#include "pkg/xml/xml_writer.h"
#include "support/loyalty_routes.h"

namespace velt::testing {
namespace {

using cso::armar_orden;
using lealtad::ResponseBonusList;

// A note line built for armar_orden. The quantity is fixed at 99 because the order only uses the
// bonus entry's piece counts.
cso::Item Line(std::string numart, std::string codigo, float precio, float pub,
               std::string divisa = "P", std::string numartab = "") {
  cso::Item item;
  item.Numart = std::move(numart);
  item.Codigo = std::move(codigo);
  item.PrecioUnitario = precio;
  item.PrecioPub = pub;
  item.Divisa = std::move(divisa);
  item.NumArtAb = std::move(numartab);
  item.Cantidad = 99;  // plays no part
  return item;
}

// A bonus entry for one code. Piece counts come from `pagar` and `gratis`, and the price fields
// default to zero.
ResponseBonusList Entry(std::string sku, int32_t pagar, int32_t gratis, float fijo = 0,
                        float pje = 0, float monto = 0, int32_t tpd = 0) {
  ResponseBonusList e;
  e.Sku = std::move(sku);
  e.PiezasPorComprar = pagar;
  e.PiezasGratis = gratis;
  e.PrecioFijo = fijo;
  e.PorcentajeDescuento = pje;
  e.MontoDescuento = monto;
  e.TipoPrecioDescuento = tpd;
  return e;
}

// Each case traces armar_orden on its own note. Every note line whose Codigo matches a bonus Sku
// exactly yields one article with that entry's piece counts. The article's Precio is the line's
// unit price and PrecioPOS its public price times the exchange rate for a "D" line (10 × 17.5 =
// 175). The total sums PiezasPagadas × PrecioPOS. Only the first line and first entry of a code
// count, and a sale price below one makes PrecioPOS 0.01, so 3 paid give 0.03.
TEST(CsoOrder, EachCodeOnceFromTheFirstLineAndEntryThatMatch) {
  struct Case {
    const char* name;
    std::vector<cso::Item> items;
    std::vector<ResponseBonusList> bonus;
    // The note's exchange rate, used only for lines whose currency is "D".
    float tc;
    // Sku:Precio:PrecioPOS:PiezasPagadas:PiezasGratis per article, and the total.
    std::vector<std::string> articles;
    float total;
    // Numart of each matched line, which the written-back bonus carries instead of the code.
    std::vector<std::string> numarts;  // the benefits written back, in order
  };
  const std::vector<Case> cases = {
      {"no line matches: an empty order",
       {Line("FA1", "111", 10, 12)},
       {Entry("222", 2, 1)},
       1,
       {},
       0,
       {}},
      {"codes match byte for byte only",
       {Line("FA1", "abc", 10, 12)},
       {Entry("ABC", 2, 1)},
       1,
       {},
       0,
       {}},
      {"paid pieces times the public price",
       {Line("FA1", "111", 10, 12.5f)},
       {Entry("111", 2, 1)},
       1,
       {"111:10:12.5:2:1"},
       25,
       {"FA1"}},
      {"a foreign-currency line at the note's exchange rate",
       {Line("FA1", "111", 10, 10, "D")},
       {Entry("111", 2, 0)},
       17.5f,
       {"111:10:175:2:0"},
       350,
       {"FA1"}},
      {"a sale price below one makes the POS price 0.01",
       {Line("FA1", "111", 0.5f, 80, "D")},
       {Entry("111", 3, 0)},
       17.5f,
       {"111:0.5:0.01:3:0"},
       0.03f,
       {"FA1"}},
      {"two lines of one code: the first line",
       {Line("FA1", "111", 10, 12), Line("FA9", "111", 1, 2)},
       {Entry("111", 1, 0)},
       1,
       {"111:10:12:1:0"},
       12,
       {"FA1"}},
      {"two entries of one code: the first entry",
       {Line("FA1", "111", 10, 12)},
       {Entry("111", 1, 0), Entry("111", 5, 5)},
       1,
       {"111:10:12:1:0"},
       12,
       {"FA1"}},
      {"lines and entries in the lines' order; the others left out",
       {Line("FA2", "222", 5, 6), Line("FA0", "000", 1, 1), Line("FA1", "111", 10, 12)},
       {Entry("111", 2, 1), Entry("333", 1, 0), Entry("222", 1, 0)},
       1,
       {"222:5:6:1:0", "111:10:12:2:1"},
       30,
       {"FA2", "FA1"}},
  };
  // Floats are rendered with the XML writer's own scalar formatting, so expected strings such as
  // "12.5" and "0.01" are the text the order's XML would carry.
  auto text = [](float f) {
    std::string out;
    xml::detail::append_scalar(out, f);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cso::Nota nota;
    nota.Items = c.items;
    nota.TC = c.tc;
    nota.Cso.NumTarj = "5010000000001";
    nota.Cso.Bonus = c.bonus;
    // The second argument becomes the order's NoTicket, as the check on "41" below confirms.
    const cso::Orden orden = armar_orden(nota, "41");
    std::vector<std::string> articles;
    for (const auto& a : orden.pedido.Articulos.PedidoArticulos) {
      articles.push_back(a.Sku + ":" + text(a.Precio) + ":" + text(a.PrecioPOS) + ":" +
                         std::to_string(a.PiezasPagadas) + ":" + std::to_string(a.PiezasGratis));
    }
    EXPECT_EQ(articles, c.articles);
    // Exact float equality: the expected totals are single-precision values, for example 1 × 6 + 2
    // × 12 = 30 in the ordering case.
    EXPECT_EQ(orden.pedido.Pedido.Total, c.total);
    EXPECT_EQ(orden.pedido.Pedido.NoTarjeta, "5010000000001");
    EXPECT_EQ(orden.pedido.Pedido.NoTicket, "41");
    std::vector<std::string> numarts;
    for (const auto& b : orden.movim.Bonus) numarts.push_back(b.Numart);
    EXPECT_EQ(numarts, c.numarts);
  }
}

TEST(CsoOrder, TotalsAreSumsOfSinglePrecisionProducts) {
  // 3 x 1.1 is 3.3000002 in single precision; a double sum would round to
  // 3.3 or 3.3000000000000003 instead.
  cso::Nota nota;
  nota.Items = {Line("FA1", "111", 5, 1.1f), Line("FA2", "222", 5, 1.1f)};
  nota.Cso.Bonus = std::vector<ResponseBonusList>{Entry("111", 3, 0), Entry("222", 3, 0)};
  // The expected value repeats the same float arithmetic, 3 paid pieces times 1.1 for each of the
  // two lines, so any double accumulation would differ from it.
  const float product = 3.0f * 1.1f;
  EXPECT_EQ(armar_orden(nota, "1").pedido.Pedido.Total, product + product);
  // This proves the float product differs from the double 3.3, so the equality above can tell the
  // two kinds of summation apart.
  EXPECT_NE(static_cast<double>(product), 3.3);
}

// ------------------------------------------------------------ the route

constexpr char kTarget[] = "/api/v4/ventas/notas";
// The card in the request body, in the created note's row and in the call-log record.
constexpr char kCard[] = "5010000000001";

// A note with two lines, of which only the first (code 7502000000019) matches the one bonus entry.
// The order therefore holds one article: Precio 95, PrecioPOS 100, 2 paid and 1 free, total 2 ×
// 100 = 200. The entry's fixed price, discounts and the line's numArtAb AB1 reach the written-back
// benefits.
const std::string kBody =
    R"({"numalm":"1","numcli":"5","numvend":"2","numuser":"1","divisa":"P","tc":1,"items":[)"
    R"({"numart":"FA00001","cant":3,"precio":95,"preciopub":100,"codigo":"7502000000019","divisa":"P","numArtAb":"AB1"},)"
    R"({"numart":"FA00064","cant":1,"precio":20,"preciopub":25,"codigo":"7502000000064","divisa":"P"}],)"
    R"("cso":{"tarjetaCso":"5010000000001","bonus":[{"sku":"7502000000019","piezasPorComprar":2,)"
    R"("piezasGratis":1,"porcentajeDescuento":10,"montoDescuento":1.5,"TipoPrecioDescuento":1,)"
    R"("precioFijo":80,"huboError":false}]}})";

// The script's array is left open so each test can close it with "]" or append further answers
// after a comma.
const std::string kCreated =
    "[" + rows_answer(ops::kNotasCreate, R"(<n numdoc="41" numtarj="5010000000001"/>)");
// The created note's row as the client sees it in `result`, whatever happens to the loyalty
// registration.
const std::string kRows = R"([{"numdoc":"41","numtarj":"5010000000001"}])";

// A service acceptance whose Pedido text is the authorisation number; `pedido` is inserted as raw
// XML text.
std::string accepted(const std::string& pedido) {
  return service_envelope(
      "Create_Sales_Folio_Receta",
      "<HuboError>false</HuboError><MensajeError/><Pedido>" + pedido + "</Pedido>");
}

// Expected XML of the benefits write-back, with values taken from the bonus entry and the matched
// line: PzasPagar 2, PzasRegalo 1, PrecPromo 80 from PrecioFijo, ImpDescto 1.5, PjeDescto 10, TPD
// 1, NumArtAb AB1. `numaut` is inserted raw, so callers pass it already escaped.
std::string movim(const std::string& numaut) {
  return "<NadroMovimData><NumAut>" + numaut +
         "</NumAut><NumTarj>5010000000001</NumTarj><NumDoc>41</NumDoc><Bonus><Numart>FA00001"
         "</Numart><PzasPagar>2</PzasPagar><PzasRegalo>1</PzasRegalo><PrecPromo>80</PrecPromo>"
         "<ImpDescto>1.5</ImpDescto><PjeDescto>10</PjeDescto><TPD>1</TPD><NumArtAb>AB1"
         "</NumArtAb></Bonus></NadroMovimData>";
}

// Expected client body: `result` is inserted as raw JSON and `error` as a string without escaping.
std::string Envelope(const std::string& result, const std::string& error) {
  return R"({"result":)" + result + R"(,"error":")" + error + R"("})";
}

// The note's own component call, the same in every case.
const Exec3Call kCreate = {
    ops::kNotasCreate,
    "<Nota><Numalm>1</Numalm><Numest></Numest><Numcli>5</Numcli><Numvend>2</Numvend><Numuser>1"
    "</Numuser><Divisa>P</Divisa><TC>1</TC><Items><Numart>FA00001</Numart><Cantidad>3</Cantidad>"
    "<PrecioUnitario>95</PrecioUnitario><PrecioPub>100</PrecioPub><Firma></Firma><PjeDesc>0"
    "</PjeDesc><Codigo>7502000000019</Codigo><NumArtAb>AB1</NumArtAb><Divisa>P</Divisa><Obs>"
    "</Obs></Items><Items><Numart>FA00064</Numart><Cantidad>1</Cantidad><PrecioUnitario>20"
    "</PrecioUnitario><PrecioPub>25</PrecioPub><Firma></Firma><PjeDesc>0</PjeDesc><Codigo>"
    "7502000000064</Codigo><NumArtAb></NumArtAb><Divisa>P</Divisa><Obs></Obs></Items><Cso>"
    "<NumTarj>5010000000001</NumTarj><Bonus><Sku>7502000000019</Sku><PiezasPorComprar>2"
    "</PiezasPorComprar><PiezasGratis>1</PiezasGratis><PiezasAcumuladas>0</PiezasAcumuladas>"
    "<PiezasPendientes>0</PiezasPendientes><PorcentajeDescuento>10</PorcentajeDescuento>"
    "<MontoDescuento>1.5</MontoDescuento><TipoPrecioDescuento>1</TipoPrecioDescuento><PrecioFijo>"
    "80</PrecioFijo><PorcentajePuntos>0</PorcentajePuntos><EfectivoxPunto>0</EfectivoxPunto>"
    "<HuboError>false</HuboError><MensajeError></MensajeError></Bonus></Cso></Nota>"};

class CsoVentaRoute : public LoyaltyRoutes {};

// On acceptance, three component calls follow in this order: the note is created, the service's
// answer is recorded in the call log with the authorisation and ticket, and the benefits are
// written onto the ERP document. The client gets 201 and the note's rows.
TEST_F(CsoVentaRoute, ASaleOnACardIsRegisteredAndItsBenefitsWrittenBack) {
  const std::string folio_answer = accepted("700003");
  const Reply r = check(
      {.name = "registered",
       .method = "POST",
       .target = kTarget,
       .body = kBody,
       .answers = kCreated + "]",
       .service = {{"Create_Sales_Folio_Receta", {200, folio_answer}}},
       .actions = {"Create_Sales_Folio_Receta"},
       .status = 201,
       .reply = R"({"result":)" + kRows + R"(,"error":null})",
       .calls = {kCreate,
                 {ops::kNadroGuardarLog, call_log_xml("6", kCard, folio_answer, "700003", "41")},
                 {ops::kNadroCSOFillCamposEsp, movim("700003")}}});
  // The one request is checked byte for byte, indentation included; Total 200 and the single
  // article come from the order traced at kBody.
  ASSERT_EQ(service_requests().size(), 1u);
  EXPECT_EQ(service_requests()[0].body,
            request_envelope("  <Create_Sales_Folio_Receta xmlns=\"http://tempuri.org/\">\n"
                             "   <Sesion>SES-1</Sesion>\n"
                             "   <Pedido>\n"
                             "    <NoTarjeta>5010000000001</NoTarjeta>\n"
                             "    <CedulaProfesionalMedico></CedulaProfesionalMedico>\n"
                             "    <Usuario>farmacia7</Usuario>\n"
                             "    <Total>200</Total>\n"
                             "    <NoTicket>41</NoTicket>\n"
                             "   </Pedido>\n"
                             "   <Articulos>\n"
                             "    <PedidoArticulos>\n"
                             "     <Sku>7502000000019</Sku>\n"
                             "     <Precio>95</Precio>\n"
                             "     <PrecioPOS>100</PrecioPOS>\n"
                             "     <PrecioFijo>80</PrecioFijo>\n"
                             "     <PorcentajeDescuento>10</PorcentajeDescuento>\n"
                             "     <MontoDescuento>1.5</MontoDescuento>\n"
                             "     <PiezasPagadas>2</PiezasPagadas>\n"
                             "     <PiezasGratis>1</PiezasGratis>\n"
                             "     <IVA>0</IVA>\n"
                             "     <PorcentajeIVA>0</PorcentajeIVA>\n"
                             "    </PedidoArticulos>\n"
                             "   </Articulos>\n"
                             "  </Create_Sales_Folio_Receta>"));
}

// Every case fails after the note exists, and each reply still carries the note's rows, or
// `[{"total":5}]` when the note came back without a number.
TEST_F(CsoVentaRoute, ANoteThatExistsIsNeverHidden) {
  const std::string refused = service_envelope(
      "Create_Sales_Folio_Receta",
      "<HuboError>true</HuboError><MensajeError>El ticket 41 ya fue registrado</MensajeError>"
      "<Pedido/>");
  // The authorisation arrives escaped as "A&amp;7". The call-log record receives it decoded as
  // "A&7", while the benefits XML carries it escaped again.
  const std::string folio_answer = accepted("A&amp;7");
  // Prefix of the route's own log lines; lines written inside the SOAP exchange carry no such
  // prefix.
  const std::string uri = "/api/v4/ventas/notas | ";
  const std::string note_line = "Error Notas.CreateNota(): ";
  check_all({
      {.name = "refused by the service: 400, its message, and the note",
       .method = "POST",
       .target = kTarget,
       .body = kBody,
       .answers = kCreated + "]",
       .service = {{"Create_Sales_Folio_Receta", {200, refused}}},
       .actions = {"Create_Sales_Folio_Receta"},
       .status = 400,
       .reply = Envelope(kRows, "Error al cerrar nota Nadro: El ticket 41 ya fue registrado"),
       .calls = {kCreate},
       .logs = {uri + "Error Nadro CreateSalesFolioReceta() al llamar al WebService: El ticket "
                      "41 ya fue registrado",
                uri + "Error Nadro AgregarVenta() al llamar a CreateSales: El ticket 41 ya fue "
                      "registrado",
                uri + note_line +
                    "Error al cerrar nota Nadro: El ticket 41 ya fue registrado (nota creada: "
                    "41)"}},
      {.name = "registered, but the ERP keeps no benefits: recorded, 400 and the note",
       .method = "POST",
       .target = kTarget,
       .body = kBody,
       .answers =
           kCreated + "," + RaiseAnswer(ops::kNadroCSOFillCamposEsp, "No existe la nota 41") + "]",
       .service = {{"Create_Sales_Folio_Receta", {200, folio_answer}}},
       .actions = {"Create_Sales_Folio_Receta"},
       .status = 400,
       .reply = Envelope(kRows, "No existe la nota 41"),
       .calls = {kCreate,
                 {ops::kNadroGuardarLog, call_log_xml("6", kCard, folio_answer, "A&7", "41")},
                 {ops::kNadroCSOFillCamposEsp, movim("A&amp;7")}},
       .logs = {uri + "Error Nadro AgregarVenta() al llamar a Activex CSOFillCamposEsp: No "
                      "existe la nota 41",
                uri + note_line + "No existe la nota 41 (nota creada: 41)"}},
      {.name = "a fault from the service: 500 and the note, nothing recorded or written",
       .method = "POST",
       .target = kTarget,
       .body = kBody,
       .answers = kCreated + "]",
       .service = {{"Create_Sales_Folio_Receta", {500, soap_fault("Object reference not set")}}},
       .actions = {"Create_Sales_Folio_Receta"},
       .status = 500,
       .reply = Envelope(kRows,
                         "El servicio de lealtad Nadro respondió con una falla: Object "
                         "reference not set"),
       .calls = {kCreate},
       .logs = {"Soap.CallWsNadro() Error en la respuesta: falla SOAP: Object reference not set",
                uri + note_line +
                    "El servicio de lealtad Nadro respondió con una falla: Object reference not "
                    "set (nota creada: 41)"}},
      {.name = "accepted without its authorisation: 500 and the note, nothing recorded",
       .method = "POST",
       .target = kTarget,
       .body = kBody,
       .answers = kCreated + "]",
       .service = {{"Create_Sales_Folio_Receta",
                    {200, service_envelope("Create_Sales_Folio_Receta",
                                           "<HuboError>false</HuboError>")}}},
       .actions = {"Create_Sales_Folio_Receta"},
       .status = 500,
       .reply = Envelope(kRows, "El servicio de lealtad Nadro respondió en una forma inesperada"),
       .calls = {kCreate},
       .logs = {"Soap.CallWsNadro() Error en la respuesta: sin texto en \"Pedido\"",
                uri + note_line +
                    "El servicio de lealtad Nadro respondió en una forma inesperada (nota "
                    "creada: 41)"}},
      {.name = "a created note without its number: nothing is sent",
       .method = "POST",
       .target = kTarget,
       .body = kBody,
       .answers = "[" + rows_answer(ops::kNotasCreate, R"(<n total="5.00"/>)") + "]",
       .status = 500,
       .reply = Envelope(R"([{"total":5}])",
                         "Error al cerrar nota Nadro: no fue posible registrar la venta"),
       .calls = {kCreate},
       .logs = {uri + note_line +
                "Error al cerrar nota Nadro: no fue posible registrar la venta (nota creada: "
                "?)"}},
  });
}

}  // namespace
}  // namespace velt::testing
