// The price calculation route: query keys into the record, the customer and
// quantity defaults, the required article, and the component's rows.
#include <gtest/gtest.h>

#include "support/route_cases.h"

namespace velt::testing {
namespace {

// Drives the sale price calculation route with a scripted component, checking how each query key
// lands in the CalcularPrecios XML that exec3 receives. The priced cases share one answer and one
// reply and differ only in the query and the expected XML. The two cases without an article expect
// 400 and no component call. kTarget is the route's path.
constexpr char kTarget[] = "/api/v4/ventas/calcularprecios";

// Builds the record in a fixed element order. Values are inserted as given, so callers must pass
// text that is already escaped, such as fe&amp;1.
std::string calcular_xml(const std::string& numart, const std::string& unidad,
                         const std::string& formapago, const std::string& cantidad,
                         const std::string& numcli, const std::string& descuento) {
  return "<CalcularPrecios><NumArt>" + numart + "</NumArt><Unidad>" + unidad +
         "</Unidad><FormaPago>" + formapago + "</FormaPago><Cantidad>" + cantidad +
         "</Cantidad><NumCli>" + numcli + "</NumCli><Descuento>" + descuento +
         "</Descuento></CalcularPrecios>";
}

class CalcularPreciosRoute : public RouteTableFixture {};

TEST_F(CalcularPreciosRoute, SendsTheSixKeysWithTheirDefaults) {
  const std::string token = log_in();
  // Every priced case scripts the same row and expects the same reply: cantidad="1.0" comes back
  // as 1 and precio="12.50" as 12.5.
  auto priced = [](std::string name, std::string query, std::string xml) {
    return RouteTableCase{
        .name = std::move(name),
        .target = kTarget + query,
        .answers = "[" +
                   rows_answer(ops::kCalcularpreciosCalcular,
                               R"(<p numart="FE1" precio="12.50" cantidad="1.0"/>)") +
                   "]",
        .reply = R"({"result":[{"cantidad":1,"numart":"FE1","precio":12.5}],"error":null})",
        .call = Exec3Call{ops::kCalcularpreciosCalcular, std::move(xml)},
    };
  };
  // Expected when numart is absent or empty; no answer is scripted for these cases.
  const std::string sin_articulo =
      R"j({"result":null,"error":"Número/código de artículo requerido - (numart)"})j";
  // How the defaults work: a missing or empty numcli becomes 0. Only a quantity of exactly 0
  // becomes 1, while 00, 0.0 and an empty value pass unchanged. The order of the query keys does
  // not change the element order, and an & in a value reaches the XML escaped.
  check_all(
      {
          priced("only the article: the public customer, the rest empty", "?numart=FE1",
                 calcular_xml("FE1", "", "", "", "0", "")),
          priced("every key in its element",
                 "?descuento=5.5&numcli=12&cantidad=3&formapago=TC&unidad=CAJA&numart=FE1",
                 calcular_xml("FE1", "CAJA", "TC", "3", "12", "5.5")),
          priced("a quantity of 0 is one piece", "?numart=FE1&cantidad=0",
                 calcular_xml("FE1", "", "", "1", "0", "")),
          priced("00 is not 0", "?numart=FE1&cantidad=00",
                 calcular_xml("FE1", "", "", "00", "0", "")),
          priced("0.0 is not 0", "?numart=FE1&cantidad=0.0",
                 calcular_xml("FE1", "", "", "0.0", "0", "")),
          priced("an empty quantity stays empty",
                 "?numart=FE1&cantidad=", calcular_xml("FE1", "", "", "", "0", "")),
          priced("a customer 0 is sent as given", "?numart=FE1&numcli=0",
                 calcular_xml("FE1", "", "", "", "0", "")),
          priced("an empty customer is the public",
                 "?numart=FE1&numcli=", calcular_xml("FE1", "", "", "", "0", "")),
          priced("texts that are not numbers pass unchanged",
                 "?numart=fe%261&cantidad=tres&descuento=x",
                 calcular_xml("fe&amp;1", "", "", "tres", "0", "x")),
          {.name = "no article never reaches the component",
           .target = std::string(kTarget) + "?cantidad=0&numcli=3",
           .status = 400,
           .reply = sin_articulo},
          {.name = "an empty article",
           .target = std::string(kTarget) + "?numart=",
           .status = 400,
           .reply = sin_articulo},
      },
      token);
}

TEST_F(CalcularPreciosRoute, NeedsAToken) {
  // Checks that the route refuses a request without a token.
  check_need_token({{"GET", std::string(kTarget) + "?numart=FE1"}});
}

}  // namespace
}  // namespace velt::testing
