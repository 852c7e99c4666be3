// Price calculation by unit, quantity, payment form, customer and discount.
#include <cmath>

#include "erp_fixture.h"

namespace demo_erp_test {
namespace {

class PricingTest : public ErpTest {};

// Every field is sent as a tag even when empty, as the first pricing case does for unit, payment
// form and quantity.
std::string price_xml(const std::string& numart, const std::string& unidad,
                      const std::string& formapago, const std::string& cantidad,
                      const std::string& numcli, const std::string& descuento) {
  return "<CalcularPrecios><NumArt>" + numart + "</NumArt><Unidad>" + unidad +
         "</Unidad><FormaPago>" + formapago + "</FormaPago><Cantidad>" + cantidad +
         "</Cantidad><NumCli>" + numcli + "</NumCli><Descuento>" + descuento +
         "</Descuento></CalcularPrecios>";
}

long cents(const std::string& money) {
  // Compares money as whole cents, so "12.5" and "12.50" both become 1250.
  return std::lround(std::stod(money) * 100);
}

TEST_F(PricingTest, PriceFollowsUnitQuantityPaymentAndDiscount) {
  auto erp = session("FERRETERIA");
  // FE00002 is sold by piece and by box of 100, wholesale from 12 pieces.
  auto article = erp->exec3(ops::kArtsGet, "FE00002").rows();
  ASSERT_EQ(article.size(), 1u);
  ASSERT_EQ(article[0].at("unidadalt"), "CAJA");
  ASSERT_EQ(article[0].at("factoralt"), "100");
  // Both prices come from the article itself, so the cases check the pricing rules rather than
  // fixed catalogue values.
  long public_price = cents(article[0].at("precio1"));
  long wholesale = cents(article[0].at("precio2"));

  // Each case expects a price in cents and a price list. 11 pieces stay on list 1, while 12 reach
  // wholesale list 2. One CAJA of 100 costs 100 wholesale pieces. TC adds 2%, and a Descuento of
  // 10 takes 10% off. For example, a public price of 1000 cents paid with TC expects
  // lround(1020.0) = 1020.
  struct Case {
    std::string unidad, formapago, cantidad, descuento;
    long expected_cents;
    std::string lista;
  } cases[] = {
      {"", "", "", "", public_price, "1"},
      {"PZA", "EF", "11", "", public_price, "1"},
      {"PZA", "EF", "12", "", wholesale, "2"},
      {"CAJA", "", "1", "", wholesale * 100, "2"},
      {"", "TC", "1", "", std::lround(public_price * 1.02), "1"},
      {"", "", "1", "10", std::lround(public_price * 0.9), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unidad + "/" + c.formapago + "/" + c.cantidad + "/" + c.descuento);
    auto rows =
        erp->exec3(ops::kCalcularpreciosCalcular,
                   price_xml("FE00002", c.unidad, c.formapago, c.cantidad, "0", c.descuento))
            .rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cents(rows[0].at("precio")), c.expected_cents);
    EXPECT_EQ(rows[0].at("lista"), c.lista);
    // The answer always writes the price with a decimal point, whatever the amount.
    EXPECT_NE(rows[0].at("precio").find('.'), std::string::npos);
  }
}

TEST_F(PricingTest, UnknownInputsAreRefused) {
  auto erp = session("FERRETERIA");
  // Each request changes one field of a valid one: unknown article, unit LITRO, payment XX,
  // payment CR, customer 999, a non-numeric quantity, and a discount of 150.
  const std::string cases[] = {
      price_xml("NOEXISTE", "", "", "1", "0", ""),
      price_xml("FE00002", "LITRO", "", "1", "0", ""),
      price_xml("FE00002", "", "XX", "1", "0", ""),
      price_xml("FE00002", "", "CR", "1", "0", ""),
      price_xml("FE00002", "", "", "1", "999", ""),
      price_xml("FE00002", "", "", "abc", "0", ""),
      price_xml("FE00002", "", "", "1", "0", "150"),
  };
  for (const std::string& param : cases) {
    CallResult result = erp->exec3(ops::kCalcularpreciosCalcular, param);
    EXPECT_EQ(result.status, VELT_DISP_E_EXCEPTION) << param;
  }
}

TEST_F(PricingTest, PriceCheckerGivesThePublicPriceAndTheCompany) {
  auto erp = session("FERRETERIA");
  auto article = erp->exec3(ops::kChecadorGetArticulo, "FE00002").rows();
  ASSERT_EQ(article.size(), 1u);
  // The length minus the position of the point is 3 exactly when there are two decimals; "12.50"
  // has length 5 and its point at 2.
  EXPECT_EQ(article[0].at("preciopub").size() - article[0].at("preciopub").find('.'), 3u);
  // The article is also found by its codigo. An unknown article yields empty rows rather than an
  // exception.
  auto by_code = erp->exec3(ops::kChecadorGetArticulo, article[0].at("codigo")).rows();
  ASSERT_EQ(by_code.size(), 1u);
  EXPECT_TRUE(erp->exec3(ops::kChecadorGetArticulo, "NOEXISTE").rows().empty());
  auto company = erp->exec3(ops::kChecadorGetCia, "").rows();
  ASSERT_EQ(company.size(), 1u);
  EXPECT_EQ(company[0].at("nomcia"), "FERRETERIA LA TUERCA FELIZ");
  EXPECT_EQ(company[0].at("estado"), "JALISCO");
}

}  // namespace
}  // namespace demo_erp_test
