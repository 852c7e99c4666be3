// The inventory count routes (count documents and single counts) through the
// in-process route table and the scripted component: the exact component
// calls with their class names' own letter case, the answers with "cant"
// made numeric where the documents are read, validation and log lines.
#include <gtest/gtest.h>

#include "support/route_cases.h"

namespace velt::testing {
namespace {

class TomaInvRoutes : public RouteTableFixture {};

// Six rows that cover how cant is read: an integer, a decimal, a non-number, a negative, the text
// true, and no cant at all. Only the first row carries numdoc.
constexpr char kDocRows[] =
    R"(<d numdoc="INV1" numart="A1" cant="12"/><d numart="A2" cant="12.5"/><d numart="A3" cant="abc"/><d numart="A4" cant="-3"/><d numart="A5" cant="true"/><d numart="A6"/>)";
// The expected reading: 12, 12.5 and -3 become numbers, "abc" becomes 0, "true" becomes the JSON
// true, and a missing cant stays missing. Keys come out in name order.
constexpr char kDocJson[] =
    R"([{"cant":12,"numart":"A1","numdoc":"INV1"},{"cant":12.5,"numart":"A2"},{"cant":0,"numart":"A3"},{"cant":-3,"numart":"A4"},{"cant":true,"numart":"A5"},{"numart":"A6"}])";

// The single-count record in its fixed field order. Every field is passed as text, cantidad
// included.
std::string Conteo(const std::string& numart, const std::string& ubica, const std::string& cantidad,
                   const std::string& numuser, const std::string& numalm) {
  return "<Conteo><NumArt>" + numart + "</NumArt><Ubica>" + ubica + "</Ubica><Cantidad>" +
         cantidad + "</Cantidad><NumUser>" + numuser + "</NumUser><NumAlm>" + numalm +
         "</NumAlm></Conteo>";
}

TEST_F(TomaInvRoutes, EveryRouteNeedsAToken) {
  // All six method and path pairs, for both route families, must be refused when no token is sent.
  check_need_token({{"GET", "/api/v4/inventario/tomainvv1"},
                    {"GET", "/api/v4/inventario/tomainvv1/INV1"},
                    {"POST", "/api/v4/inventario/tomainvv1"},
                    {"PUT", "/api/v4/inventario/tomainvv1/INV1"},
                    {"GET", "/api/v4/inventario/tomainvv2"},
                    {"POST", "/api/v4/inventario/tomainvv2"}});
}

// The two route families treat input differently. tomainvv1 upper-cases q, while tomainvv2 passes
// it as typed. cant is made numeric only when documents are read: the create answer's cant "2"
// stays text. An update takes its document name from the path (INV2 over the body's OTRO) and
// skips validation, so even an empty items list reaches the component.
TEST_F(TomaInvRoutes, EachRouteMakesItsCallAndAnswers) {
  const std::string token = log_in();
  // Details traced by the calls. An empty offset key is sent empty, not 0. The single-document GET
  // sends the decoded segment "inv 1" as bare text, not a record. Quantities are written in float
  // text (2.5, -1, and 1000000 as 1e+06). A missing numalm is written empty. Ten accented letters
  // pass the length limit, so it counts characters, not bytes. The count GET fills cantidad 0 and
  // leaves ubica and numuser empty. The count POST takes numuser "1" from the session and accepts
  // 32767, the int16 maximum.
  check_all(
      {
          {.name = "documents: defaults, and cant made numeric",
           .target = "/api/v4/inventario/tomainvv1",
           .answers = "[" + rows_answer(ops::kTomainvV1ListDocs, kDocRows) + "]",
           .reply = std::string(R"({"result":)") + kDocJson + R"(,"error":null})",
           .call = Exec3Call{ops::kTomainvV1ListDocs,
                             "<Search><Q></Q><Limit>20</Limit><Offset>0</Offset></Search>"}},
          {.name = "documents: q upper-cased",
           .target = "/api/v4/inventario/tomainvv1?q=inv%C3%A9&limit=5&offset=",
           .answers = "[" + rows_answer(ops::kTomainvV1ListDocs, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kTomainvV1ListDocs,
                             "<Search><Q>INVÉ</Q><Limit>5</Limit><Offset></Offset></Search>"}},
          {.name = "one document by its name, as bare text",
           .target = "/api/v4/inventario/tomainvv1/inv%201",
           .answers = "[" + rows_answer(ops::kTomainvV1Get, kDocRows) + "]",
           .reply = std::string(R"({"result":)") + kDocJson + R"(,"error":null})",
           .call = Exec3Call{ops::kTomainvV1Get, "inv 1"}},
          {.name = "a new document: every item in order, 201, rows as they come",
           .method = "POST",
           .target = "/api/v4/inventario/tomainvv1",
           .body =
               R"({"numalm":"2","numdoc":"INV1","items":[{"numart":"A1","cant":2.5},{"numart":"A2","cant":-1},{"numart":"A3","cant":1000000}]})",
           .answers =
               "[" + rows_answer(ops::kTomainvV1Create, R"(<d numart="A1" cant="2"/>)") + "]",
           .status = 201,
           .reply = R"({"result":[{"cant":"2","numart":"A1"}],"error":null})",
           .call = Exec3Call{ops::kTomainvV1Create,
                             "<TomaInvV1><NumAlm>2</NumAlm><NumDoc>INV1</NumDoc>"
                             "<Items><NumArt>A1</NumArt><Cant>2.5</Cant></Items>"
                             "<Items><NumArt>A2</NumArt><Cant>-1</Cant></Items>"
                             "<Items><NumArt>A3</NumArt><Cant>1e+06</Cant></Items></TomaInvV1>"}},
          {.name = "ten accented letters are ten characters",
           .method = "POST",
           .target = "/api/v4/inventario/tomainvv1",
           .body = R"({"numdoc":"ÁÉÍÓÚÑÁÉÍÓ","items":[{"numart":"A1","cant":1}]})",
           .answers = "[" + rows_answer(ops::kTomainvV1Create, "") + "]",
           .status = 201,
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kTomainvV1Create,
                             "<TomaInvV1><NumAlm></NumAlm><NumDoc>ÁÉÍÓÚÑÁÉÍÓ</NumDoc>"
                             "<Items><NumArt>A1</NumArt><Cant>1</Cant></Items></TomaInvV1>"}},
          {.name = "an update names the path's document and is not validated",
           .method = "PUT",
           .target = "/api/v4/inventario/tomainvv1/INV2",
           .body = R"({"numdoc":"OTRO","items":[]})",
           .answers = "[" + rows_answer(ops::kTomainvV1Update, "") + "]",
           .reply = R"({"result":null,"error":null})",
           .call = Exec3Call{ops::kTomainvV1Update,
                             "<TomaInvV1><NumAlm></NumAlm><NumDoc>INV2</NumDoc></TomaInvV1>"}},
          {.name = "single counts: q as typed, not upper-cased",
           .target = "/api/v4/inventario/tomainvv2?q=abc&numalm=2",
           .answers =
               "[" + rows_answer(ops::kTomaInvV2Get, R"(<c numart="ABC" cantidad="3"/>)") + "]",
           .reply = R"({"result":[{"cantidad":"3","numart":"ABC"}],"error":null})",
           .call = Exec3Call{ops::kTomaInvV2Get, Conteo("abc", "", "0", "", "2")}},
          {.name = "a single count added, 201, by the session's user when the body names none",
           .method = "POST",
           .target = "/api/v4/inventario/tomainvv2",
           .body = R"({"numart":"A1","ubica":"P-1","cantidad":32767,"numalm":"1"})",
           .answers = "[" + rows_answer(ops::kTomaInvV2Create, R"(<c id="1"/>)") + "]",
           .status = 201,
           .reply = R"({"result":[{"id":"1"}],"error":null})",
           .call = Exec3Call{ops::kTomaInvV2Create, Conteo("A1", "P-1", "32767", "1", "1")}},
      },
      token);
}

TEST_F(TomaInvRoutes, AnInvalidCountNeverReachesTheErpNorTheLog) {
  const std::string token = log_in();
  // One refused POST: the route, the body and the exact message that must come back.
  struct Invalid {
    std::string target;
    std::string body;
    std::string message;
  };
  const std::string v1 = "/api/v4/inventario/tomainvv1";
  const std::string v2 = "/api/v4/inventario/tomainvv2";
  // Order for tomainvv1: numdoc present, then at most ten characters (ABCDEFGHIJK fails on length
  // before its empty items are looked at, and eleven accented letters fail where ten passed), then
  // at least one item, then numart on each item (a null item counts as one without numart), then a
  // non-zero cant. 1e39 is beyond float32 and fails in binding. For tomainvv2, cantidad must be a
  // whole int16: 2.5 and 40000 fail in binding, while 0 and -1 fail the check.
  const std::vector<Invalid> cases = {
      {v1, R"({"items":[{"numart":"","cant":0}]})", "Nombre de documento requerido - (numdoc)"},
      {v1, R"({"numdoc":"ABCDEFGHIJK","items":[]})",
       "Nombre de documento no debe contener mas de 10 caracteres - (numdoc)"},
      {v1, R"({"numdoc":"ÁÉÍÓÚÑÁÉÍÓÚ","items":[{"numart":"A1","cant":1}]})",
       "Nombre de documento no debe contener mas de 10 caracteres - (numdoc)"},
      {v1, R"({"numdoc":"D","items":[]})", "Es necesario enviar al menos 1 Item"},
      {v1, R"({"numdoc":"D"})", "Es necesario enviar al menos 1 Item"},
      {v1, R"({"numdoc":"D","items":[{"numart":"A1","cant":1},{"cant":3}]})",
       "Uno de los articulos no tiene NumArt: "},
      {v1, R"({"numdoc":"D","items":[null]})", "Uno de los articulos no tiene NumArt: "},
      {v1, R"({"numdoc":"D","items":[{"numart":"A7","cant":0}]})",
       "La cantidad de conteo del Item : A7es obligatoria"},
      {v1, R"({"numdoc":"D","items":[{"numart":"A1","cant":1e39}]})",
       "json: cannot unmarshal number 1e+39 into field TomaInvItem.cant of type float32"},
      {v2, R"({"cantidad":1,"numuser":"1"})", "Numero de articulo requerido - (numart)"},
      {v2, R"({"numart":"A1","cantidad":0,"numuser":"1"})",
       "Cantidad de articulo requerido - (cantidad)"},
      {v2, R"({"numart":"A1","cantidad":-1,"numuser":"1"})",
       "Cantidad de articulo requerido - (cantidad)"},
      {v2, R"({"numart":"A1","cantidad":2.5,"numuser":"1"})",
       "json: cannot unmarshal number 2.5 into field Conteo.cantidad of type int16"},
      {v2, R"({"numart":"A1","cantidad":40000,"numuser":"1"})",
       "json: cannot unmarshal number 40000 into field Conteo.cantidad of type int16"},
  };
  // Each case is a separate POST with the shared token, a 400 reply and no scripted answers.
  for (const Invalid& c : cases) {
    check({.name = c.target + " " + c.body,
           .method = "POST",
           .target = c.target,
           .body = c.body,
           .status = 400,
           .reply = R"({"result":null,"error":")" + c.message + R"("})"},
          token);
  }
}

// The stored cant 1e39 cannot be read into the document's single-precision count, so the route
// answers 500 with an empty body instead of an error envelope.
TEST_F(TomaInvRoutes, ACountBeyondSinglePrecisionIsAServerError) {
  const std::string token = log_in();
  answers("[" + rows_answer(ops::kTomainvV1Get, R"(<d numart="A1" cant="1e39"/>)") + "]");
  const Reply r = get("/api/v4/inventario/tomainvv1/D", token);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace velt::testing
