// The stock movement routes through the in-process route table and the
// scripted component: the exact component calls, answers, validation
// messages and log lines.
#include <gtest/gtest.h>

#include "support/route_cases.h"

namespace velt::testing {
namespace {

// No extra setup beyond the shared route-table fixture.
class MovimientosRoutes : public RouteTableFixture {};

// The XML of a movement header with no lines, as the component receives it.
std::string header(const std::string& numalm, const std::string& numuser,
                   const std::string& tipodoc) {
  // Numcli and Numprov are always present, empty when the body leaves them out; no Items element
  // follows when there are no lines.
  return "<Numalm>" + numalm + "</Numalm><Numuser>" + numuser + "</Numuser><Tipodoc>" + tipodoc +
         "</Tipodoc><Numcli></Numcli><Numprov></Numprov>";
}

// Each of the four movement routes is rejected when called without a token.
TEST_F(MovimientosRoutes, EveryRouteNeedsAToken) {
  check_need_token({{"GET", "/api/v4/movimientos/tipos"},
                    {"GET", "/api/v4/movimientos/"},
                    {"POST", "/api/v4/movimientos/entrada"},
                    {"POST", "/api/v4/movimientos/salida"}});
}

// A single token from log_in is used for every case. Each case fixes the scripted answer, the
// client reply and the exact component call with its arguments.
TEST_F(MovimientosRoutes, EachRouteMakesItsCallAndAnswers) {
  const std::string token = log_in();
  // One movement-type row; the reply lists its attributes in name order, with es before tipodoc.
  const std::string tipos = R"(<c tipodoc="EA" es="E"/>)";
  // Query texts are upper-cased before they reach the component: "e" becomes "E", and the
  // percent-encoded article arrives decoded as "FEÑ01". A missing limit becomes 100 and offset 0,
  // but an empty limit is sent empty. In an entry, a cost of 1500000 is written "1.5e+06", XML
  // characters are escaped, a negative quantity passes, and a line's missing fields become empty
  // text or 0.
  check_all(
      {
          {.name = "types: es upper-cased, as bare text",
           .target = "/api/v4/movimientos/tipos?es=e",
           .answers = "[" + rows_answer(ops::kMovimientosListConcinv, tipos) + "]",
           .reply = R"({"result":[{"es":"E","tipodoc":"EA"}],"error":null})",
           .call = Exec3Call{ops::kMovimientosListConcinv, "E"}},
          {.name = "types without es send the empty text",
           .target = "/api/v4/movimientos/tipos",
           .answers = "[" + rows_answer(ops::kMovimientosListConcinv, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kMovimientosListConcinv, ""}},
          {.name = "the list without query sends the defaults",
           .target = "/api/v4/movimientos/",
           .answers = "[" + rows_answer(ops::kMovimientosListMinvXart, R"(<m folio="1"/>)") + "]",
           .reply = R"({"result":[{"folio":"1"}],"error":null})",
           .call =
               Exec3Call{ops::kMovimientosListMinvXart,
                         "<Search><Numart></Numart><Tipodoc></Tipodoc><Es></Es><Limit>100</Limit>"
                         "<Offset>0</Offset></Search>"}},
          {.name = "the list upper-cases article, type and direction; an empty limit stays",
           .target = "/api/v4/movimientos/?numart=fe%C3%B101&tipodoc=ea&es=e&limit=&offset=3",
           .answers = "[" + rows_answer(ops::kMovimientosListMinvXart, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call =
               Exec3Call{
                   ops::kMovimientosListMinvXart,
                   "<Search><Numart>FEÑ01</Numart><Tipodoc>EA</Tipodoc><Es>E</Es><Limit></Limit>"
                   "<Offset>3</Offset></Search>"}},
          {.name = "an entry sends every field of every line and answers the text, 201",
           .method = "POST",
           .target = "/api/v4/movimientos/entrada",
           .body = R"({"numalm":"1","numuser":"1","tipodoc":"EC","numcli":"","numprov":"3",
                       "items":[{"numart":"A1","cant":-2,"costo":1500000,"pedimento":"P<1>",
                                 "fechaped":"2024-01-02","aduana":"AD","caducidad":"2025-01",
                                 "lote":"L1","series":"S1,S2","nseries":"2","refer":"R&1",
                                 "obs":"ok"},
                                {"numart":"A2","cant":2.5}]})",
           .answers =
               "[" + exec_answer(ops::kMovimientosCreateEntrada, R"("text":"Folio 17")") + "]",
           .status = 201,
           .reply = R"({"result":"Folio 17","error":null})",
           .call =
               Exec3Call{
                   ops::kMovimientosCreateEntrada,
                   "<Movimiento><Numalm>1</Numalm><Numuser>1</Numuser><Tipodoc>EC</Tipodoc>"
                   "<Numcli></Numcli><Numprov>3</Numprov>"
                   "<Items><Numart>A1</Numart><Cant>-2</Cant><Costo>1.5e+06</Costo>"
                   "<Pedimento>P&lt;1&gt;</Pedimento><Fechaped>2024-01-02</Fechaped>"
                   "<Aduana>AD</Aduana><Caducidad>2025-01</Caducidad><Lote>L1</Lote>"
                   "<Series>S1,S2</Series><Nseries>2</Nseries><Refer>R&amp;1</Refer>"
                   "<Obs>ok</Obs></Items>"
                   "<Items><Numart>A2</Numart><Cant>2.5</Cant><Costo>0</Costo><Pedimento>"
                   "</Pedimento><Fechaped></Fechaped><Aduana></Aduana><Caducidad></Caducidad>"
                   "<Lote></Lote><Series></Series><Nseries></Nseries><Refer></Refer><Obs></Obs>"
                   "</Items></Movimiento>"}},
          {.name = "an exit without lines still reaches the ERP",
           .method = "POST",
           .target = "/api/v4/movimientos/salida",
           .body = R"({"numalm":"2","numuser":"1","tipodoc":"SA"})",
           .answers = "[" + exec_answer(ops::kMovimientosCreateSalida, R"("text":"")") + "]",
           .status = 201,
           .reply = R"({"result":"","error":null})",
           .call = Exec3Call{ops::kMovimientosCreateSalida,
                             "<Movimiento>" + header("2", "1", "SA") + "</Movimiento>"}},
      },
      token);
}

// Validation checks Numalm first, even before lines, then Tipodoc, then each line's quantity and
// article. The quantity message names the first line whose quantity is zero or missing (A1 here).
// An empty article or a null line gives the message with an empty name. An empty body gives "EOF",
// and a quoted quantity gives the JSON type error. Every case expects 400, and none scripts an
// answer or expects a call.
TEST_F(MovimientosRoutes, AnInvalidMovementNeverReachesTheErpNorTheLog) {
  const std::string token = log_in();
  const std::string head = R"("numalm":"1","numuser":"1","tipodoc":"EA")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "Numalm requerido"},
      {R"({"numuser":"1","items":[{"numart":"","cant":0}]})", "Numalm requerido"},
      // The user is the session's when the body leaves it out.
      {R"({"numalm":"1"})", "Tipodoc requerido"},
      {R"({"numalm":"1","numuser":"1"})", "Tipodoc requerido"},
      {"{" + head + R"(,"items":[{"numart":"A0","cant":1},{"numart":"A1","cant":0}]})",
       "Cantidad es obligatoria en: A1"},
      {"{" + head + R"(,"items":[{"numart":"A0","cant":1},{"numart":"A1"}]})",
       "Cantidad es obligatoria en: A1"},
      {"{" + head + R"(,"items":[{"numart":"","cant":5}]})",
       "Uno de los articulos no tiene NumArt: "},
      {"{" + head + R"(,"items":[null]})", "Uno de los articulos no tiene NumArt: "},
      {"", "EOF"},
      {"{" + head + R"(,"items":[{"numart":"A1","cant":"2"}]})",
       "json: cannot unmarshal string into field Item.cant of type float64"},
  };
  // Each literal becomes a std::string so that `route + " " + body` can build the case name; both
  // routes must reject the same bodies with the same messages.
  for (const std::string route : {"entrada", "salida"}) {
    for (const auto& [body, message] : cases) {
      check({.name = route + " " + body,
             .method = "POST",
             .target = "/api/v4/movimientos/" + route,
             .body = body,
             .status = 400,
             .reply = R"({"result":null,"error":")" + message + R"("})"},
            token);
    }
  }
}

// The path without its trailing slash is redirected with 301, and no component call is recorded.
TEST_F(MovimientosRoutes, TheListWithoutItsSlashIsRedirected) {
  const Reply r = get("/api/v4/movimientos?es=e", log_in());
  EXPECT_EQ(r.status, 301);
  EXPECT_TRUE(recorded_calls().empty());
}

}  // namespace
}  // namespace velt::testing
