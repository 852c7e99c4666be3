// Who may do what, through the real routes against the demo ERP: the server
// lets no client speak for another user, and the ERP refuses what the
// session's user may not do and amounts that would turn a document around,
// with its own text passed through in the envelope.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ctime>
#include <map>

#include "contract/contract_fixture.h"

namespace velt::testing {
namespace {

namespace json = boost::json;

// Maps each demo user number to its password; at() throws for any user not listed, so as() only
// works for users 1 to 3.
const std::map<std::string, std::string>& passwords() {
  static const std::map<std::string, std::string> demo = {
      {"1", "Super-1234"}, {"2", "Ventas-1234"}, {"3", "Almacen-1234"}};
  return demo;
}

std::string this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900);
}

// Falls back to the whole body when "error" is missing or not a string, so a mismatch shows what
// came back; a body that is not JSON makes json::parse throw.
std::string error_of(const Reply& r) {
  const json::value v = json::parse(r.body);
  const json::value* error = v.as_object().if_contains("error");
  return error != nullptr && error->is_string() ? std::string(error->as_string()) : r.body;
}

class PermisosContract : public ContractFixture {
 protected:
  // Logs in once per user per test and caches the token; a failed login caches an empty token, so
  // the next call tries again.
  std::string as(const std::string& numuser) {
    auto& token = tokens_[numuser];
    if (token.empty()) token = log_in_as("FERRETERIA", numuser, passwords().at(numuser));
    return token;
  }
  // Builds the request with the token header, so the table below can choose the method for each
  // case.
  Reply send_as(const std::string& numuser, const std::string& method, const std::string& target,
                const std::string& body = "") {
    return send(net::Request::make(method, target, {{"token", as(numuser)}}, body));
  }
  // The movements of an article, newest first: type and author.
  std::vector<std::string> movements_of(const std::string& numart) {
    // Always read as user 1, newest first and at most three; each entry reads like "EC 3".
    const Reply r = send_as("1", "GET", "/api/v4/movimientos/?numart=" + numart + "&limit=3");
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    const json::value rows = json::parse(Result(r));
    // A result that is not an array gives an empty list, which still compares cleanly.
    if (!rows.is_array()) return out;
    for (const json::value& row : rows.as_array()) {
      out.push_back(std::string(row.at("tipodoc").as_string()) + " " +
                    std::string(row.at("numuser").as_string()));
    }
    return out;
  }

 private:
  std::map<std::string, std::string> tokens_;
};

TEST_F(PermisosContract, EachUserIsRefusedWhatTheErpDoesNotAllowThem) {
  const std::string year = this_year();
  // Each case names the refused user, the request, and the ERP's exact text; the congelarMinv case
  // expects the CongelarDocumMovim permission in that text.
  struct Case {
    std::string user, method, target, body, error;
  } cases[] = {
      {"3", "POST", "/api/v4/ventas/clientes", R"({"nombre":"CLIENTE DEL ALMACEN"})",
       "El usuario 3 no tiene el permiso clientes que requiere Clientes.Create"},
      {"2", "POST", "/api/v4/movimientos/salida",
       R"({"numalm":"1","tipodoc":"SA","items":[{"numart":"FE00001","cant":1}]})",
       "El usuario 2 no tiene el permiso movimientos que requiere Movimientos.CreateSalida"},
      {"2", "GET", "/api/v4/congelarDocumMovim/" + year, "",
       "El usuario 2 no tiene el permiso congelar que requiere CongelarDBF.CongelarDocumMovim"},
      {"3", "GET", "/api/v4/congelarMinv/" + year, "",
       "El usuario 3 no tiene el permiso congelar que requiere CongelarDBF.CongelarDocumMovim"},
      {"3", "POST", "/api/v4/ventas/notas",
       R"({"numalm":"1","numcli":"0","numvend":"1","divisa":"P",)"
       R"("items":[{"numart":"FE00001","cant":1,"precio":10,"preciopub":10,"divisa":"P"}]})",
       "El usuario 3 no tiene el permiso ventas que requiere Notas.Create"},
      {"2", "GET", "/api/v4/compras/proveedores", "",
       "El usuario 2 no tiene el permiso proveedores que requiere Proveedores.List"},
  };
  // This snapshot, compared after the loop, shows that the refused exit by user 2 recorded no
  // movement.
  const std::vector<std::string> before = movements_of("FE00001");
  for (const Case& c : cases) {
    SCOPED_TRACE("user " + c.user + " " + c.method + " " + c.target);
    const Reply r = send_as(c.user, c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400);
    // The ERP's own wording must come through unchanged in the envelope.
    EXPECT_EQ(error_of(r), c.error);
  }
  // Nothing was recorded, and the year is still open.
  EXPECT_EQ(movements_of("FE00001"), before);
  // An entry for the current year still succeeds, so the refused freeze requests froze nothing.
  const Reply entry = send_as("1", "POST", "/api/v4/movimientos/entrada",
                              R"({"numalm":"1","tipodoc":"EC","items":[{"numart":"FE00001",)"
                              R"("cant":1}]})");
  EXPECT_EQ(entry.status, 201) << entry.body;
  // The same customer is created for a user who may.
  EXPECT_EQ(
      send_as("2", "POST", "/api/v4/ventas/clientes", R"({"nombre":"CLIENTE DE VENTAS"})").status,
      201);
}

TEST_F(PermisosContract, AMovementIsRecordedAsTheSessionsUserAndNoOtherCanBeNamed) {
  // The fragment has no opening brace, so each request below prefixes either "{" alone or "{" with
  // a numuser.
  const std::string entry =
      R"("numalm":"1","tipodoc":"EC","items":[{"numart":"FE00002","cant":2}]})";
  // User 3 naming user 1 is refused before anything is recorded.
  const Reply as_other =
      send_as("3", "POST", "/api/v4/movimientos/entrada", R"({"numuser":"1",)" + entry);
  EXPECT_EQ(as_other.status, 400);
  EXPECT_EQ(as_other.body,
            R"j({"result":null,"error":"El usuario no corresponde al de la sesión - (numuser)"})j");

  // Omitting numuser and naming the session's own user are both accepted.
  EXPECT_EQ(send_as("3", "POST", "/api/v4/movimientos/entrada", "{" + entry).status, 201);
  EXPECT_EQ(
      send_as("3", "POST", "/api/v4/movimientos/entrada", R"({"numuser":"3",)" + entry).status,
      201);
  // The two entries just made are the newest, and both must be recorded as user 3.
  const std::vector<std::string> authors = movements_of("FE00002");
  ASSERT_GE(authors.size(), 2u);
  EXPECT_EQ(authors[0], "EC 3");
  EXPECT_EQ(authors[1], "EC 3");

  // A count, by whoever counted: the session's user.
  EXPECT_EQ(send_as("3", "POST", "/api/v4/inventario/tomainvv2",
                    R"({"numart":"FE00002","ubica":"P-1","cantidad":4,"numalm":"1"})")
                .status,
            201);
  const Reply counts = send_as("3", "GET", "/api/v4/inventario/tomainvv2?q=FE00002&numalm=1");
  const json::value rows = json::parse(Result(counts));
  ASSERT_TRUE(rows.is_array() && !rows.as_array().empty()) << counts.body;
  // Only the last row is checked, so the new count must come last in the route's order; its author
  // is user 3, although the body named none.
  EXPECT_EQ(rows.as_array().back().at("numuser").as_string(), "3");
}

TEST_F(PermisosContract, ANoteIsNeverPricedBelowZero) {
  // Stock to sell from: the hardware store sells nothing it does not have.
  ASSERT_EQ(send_as("1", "POST", "/api/v4/movimientos/entrada",
                    R"({"numalm":"1","tipodoc":"EC","items":[{"numart":"FE00003","cant":5}]})")
                .status,
            201);
  // The head names no user; the session's user 2 makes the sale.
  const std::string head = R"({"numalm":"1","numcli":"0","numvend":"1","divisa":"P","items":[)";
  const std::string line = R"({"numart":"FE00003","cant":1,"preciopub":10,"divisa":"P","precio":)";
  // Two lines: one at 0.01 and one at -1000, which the ERP refuses, naming the article.
  const Reply negative =
      send_as("2", "POST", "/api/v4/ventas/notas", head + line + "0.01}," + line + "-1000}]}");
  EXPECT_EQ(negative.status, 400);
  EXPECT_EQ(error_of(negative), "El precio no puede ser negativo en FE00003");

  // A single line at one cent is accepted.
  const Reply cent = send_as("2", "POST", "/api/v4/ventas/notas", head + line + "0.01}]}");
  ASSERT_EQ(cent.status, 201) << cent.body;
  const json::value rows = json::parse(Result(cent));
  // The total must come back as a JSON number equal to 0.01.
  EXPECT_EQ(rows.at(0).at("total"), json::value(0.01));
}

}  // namespace
}  // namespace velt::testing
