// The cloud query service: logins against the ERP's users, short-lived
// tokens per company, stored queries over the ERP's data, and the demo
// companies' addresses of it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <ctime>
#include <memory>

#include "peers_support.h"

namespace demo_peers_test {
namespace {

namespace json = boost::json;

// Checks the JSON content type, then parses the body. json::parse throws on a body that is not
// JSON, and as_object throws when the value is not an object.
json::object soap_envelope(const HttpReply& reply) {
  EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
  json::value value = json::parse(reply.body);
  EXPECT_TRUE(value.is_object()) << reply.body;
  return value.as_object();
}

// Returns "<not text>" when "error" is missing or not a string. operator[] inserts a null for a
// missing key, and that null is not a string.
std::string error_text(const HttpReply& reply) {
  json::object answer = soap_envelope(reply);
  return answer["error"].is_string() ? std::string(answer["error"].as_string()) : "<not text>";
}

// Local date days_back whole days of 24 x 3600 seconds before now, as YYYY-MM-DD, ten characters
// that fit the buffer of 16.
std::string local_date(int days_back) {
  std::time_t when = std::time(nullptr) - days_back * 24 * 3600;
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Each test gets its own temporary folder holding a copy of the demo ERP, so the SQL a test runs
// never reaches another test. The peers process starts only when start is called, and if it ran,
// the destructor requires it to stop with exit code 0.
class CloudServiceTest : public ::testing::Test {
 protected:
  CloudServiceTest() : erp_root_(copy_of_demo_erp(folder_.path())) {}
  ~CloudServiceTest() override {
    if (peers_) {
      EXPECT_EQ(peers_->stop(), 0) << "the peers did not stop cleanly";
    }
  }

  // Extra arguments go to the peers process as given. port() and every request helper need start()
  // to have run first.
  void start(std::vector<std::string> extra_arguments = {}) {
    peers_ = std::make_unique<PeersProcess>(
        PeersOptions{folder_.path() + "/peers", erp_root_, std::move(extra_arguments)});
  }
  unsigned short port() const { return peers_->cloud_port(); }

  // Requests the way the server's gateway makes them.
  HttpReply Login(const std::string& company, const std::string& body) {
    // A login sends an empty X-velt-token header rather than leaving it out.
    return http_call(port(), "POST", "/" + company + "/api/v3/login",
                     {{"Content-Type", "application/json"}, {"X-velt-token", ""}}, body);
  }
  HttpReply verify_token(const std::string& company, const std::string& token) {
    return http_call(port(), "GET", "/" + company + "/api/v3/auth/verify",
                     {{"Content-Type", "application/json"}, {"X-velt-token", token}});
  }
  HttpReply exec(const std::string& company, const std::string& uid_and_query,
                 const std::string& token) {
    return http_call(port(), "GET", "/" + company + "/api/v3/queries/exec/" + uid_and_query,
                     {{"Content-Type", "application/xml"}, {"X-velt-token", token}});
  }
  // Logs in, expects 201 and returns result.token. The as_object and as_string calls throw if the
  // reply does not hold a token.
  std::string token_of(const std::string& company, const std::string& numuser,
                       const std::string& password) {
    HttpReply reply =
        Login(company, json::serialize(json::object{{"numuser", numuser}, {"password", password}}));
    EXPECT_EQ(reply.status, 201) << reply.body;
    return std::string(soap_envelope(reply)["result"].as_object()["token"].as_string());
  }

  TempFolder folder_;
  std::string erp_root_;
  std::unique_ptr<PeersProcess> peers_;
};

TEST_F(CloudServiceTest, LoginChecksTheErpUsersOfTheCompanyInThePath) {
  start();
  struct Case {
    std::string company, body;
    int status;
    std::string error;
  } cases[] = {
      {"FARMACIA", R"({"numuser":"1","password":"Super-1234"})", 201, ""},
      {"FARMACIA", R"({"numuser":"2","password":"Ventas-1234"})", 201, ""},
      {"FERRETERIA", R"({"password":"Almacen-1234","numuser":"3"})", 201, ""},
      {"FARMACIA", R"({"numuser":"1","password":"super-1234"})", 401,
       "Usuario o contraseña incorrectos"},
      {"FARMACIA", R"({"numuser":"99","password":"Super-1234"})", 401,
       "Usuario o contraseña incorrectos"},
      {"FARMACIA", R"({"numuser":"1"})", 401, "Usuario o contraseña incorrectos"},
      // Escaped characters are read as JSON: a wrong password, not a bad body.
      {"FARMACIA", R"({"numuser":"1","password":"a\"b\\c"})", 401,
       "Usuario o contraseña incorrectos"},
      {"FARMACIA", R"({"numuser":1,"password":"Super-1234"})", 400,
       "Se requieren numuser y password"},
      {"FARMACIA", "numuser=1", 400, "Se esperaba un objeto JSON"},
      {"NOEXISTE", R"({"numuser":"1","password":"Super-1234"})", 404,
       "Empresa no encontrada: NOEXISTE"},
      {"FARMACIA.old", R"({"numuser":"1","password":"Super-1234"})", 404,
       "Empresa no encontrada: FARMACIA.old"},
  };
  std::vector<std::string> tokens;
  for (const Case& c : cases) {
    HttpReply reply = Login(c.company, c.body);
    EXPECT_EQ(reply.status, c.status) << c.company << " " << c.body << "\n" << reply.body;
    json::object answer = soap_envelope(reply);
    // Success is an "error" holding the empty text, which the gateway tests.
    EXPECT_EQ(error_text(reply), c.error) << c.body;
    if (c.status == 201) {
      ASSERT_TRUE(answer["result"].is_object());
      const json::value* token = answer["result"].as_object().if_contains("token");
      ASSERT_TRUE(token != nullptr && token->is_string()) << reply.body;
      EXPECT_FALSE(token->as_string().empty());
      tokens.emplace_back(token->as_string());
    } else {
      EXPECT_TRUE(answer["result"].is_null()) << reply.body;
    }
  }
  // The three successful logins each gave a token, and two different users of one company get
  // different tokens.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(CloudServiceTest, ATokenIsValidForItsOwnCompanyOnly) {
  start();
  std::string token = token_of("FARMACIA", "2", "Ventas-1234");
  struct Case {
    std::string company, token;
    int status;
    std::string error;
  } cases[] = {
      {"FARMACIA", token, 200, ""},
      {"FERRETERIA", token, 401, "El token es de otra empresa"},
      {"FARMACIA", "", 401, "Token no valido"},
      {"FARMACIA", token + "0", 401, "Token no valido"},
  };
  for (const Case& c : cases) {
    HttpReply reply = verify_token(c.company, c.token);
    EXPECT_EQ(reply.status, c.status) << c.company << "\n" << reply.body;
    EXPECT_EQ(error_text(reply), c.error) << c.company;
  }
  json::object verified = soap_envelope(verify_token("FARMACIA", token));
  EXPECT_EQ(verified["result"].as_object()["numuser"], "2");
  EXPECT_EQ(verified["result"].as_object()["empresa"], "FARMACIA");
  // A token from another company is refused on queries as well, not only on verify.
  HttpReply query = exec("FERRETERIA", "ventas-del-dia?", token);
  EXPECT_EQ(query.status, 401);
}

TEST_F(CloudServiceTest, AnExpiredTokenAnswers440AndALoginGivesANewOne) {
  // Tokens that expire at once show the expiry without waiting for it.
  start({"--token-seconds", "0"});
  std::string first = token_of("FARMACIA", "1", "Super-1234");
  HttpReply verify = verify_token("FARMACIA", first);
  EXPECT_EQ(verify.status, 440);
  EXPECT_EQ(error_text(verify), "Token expirado");
  HttpReply query = exec("FARMACIA", "ventas-del-dia?", first);
  EXPECT_EQ(query.status, 440);
  EXPECT_EQ(error_text(query), "Token expirado");
  std::string renewed = token_of("FARMACIA", "1", "Super-1234");
  EXPECT_NE(renewed, first);
}

TEST_F(CloudServiceTest, ATokenLivesItsLifetimeOnTheServicesClock) {
  // With --test-clock, the service's clock moves only through the advance route, so expiry can be
  // reached without waiting.
  start({"--token-seconds", "60", "--test-clock"});
  auto advance = [&](const std::string& seconds) {
    return http_call(port(), "POST", "/_test/clock/advance?seconds=" + seconds).status;
  };
  std::string token = token_of("FARMACIA", "1", "Super-1234");
  json::object fresh = soap_envelope(verify_token("FARMACIA", token));
  // Right after login with a 60 second lifetime, at least 59 seconds remain.
  EXPECT_GE(fresh["result"].as_object()["expira_en"].as_int64(), 59);

  // Less than a second of its life left: still good, for every route.
  ASSERT_EQ(advance("59"), 200);
  HttpReply verify = verify_token("FARMACIA", token);
  EXPECT_EQ(verify.status, 200) << verify.body;
  EXPECT_LE(soap_envelope(verify)["result"].as_object()["expira_en"].as_int64(), 1);
  EXPECT_EQ(exec("FARMACIA", "ventas-del-dia?", token).status, 200);

  // At the end of its lifetime it has expired; a new login gives a new one.
  ASSERT_EQ(advance("1"), 200);
  EXPECT_EQ(verify_token("FARMACIA", token).status, 440);
  EXPECT_EQ(exec("FARMACIA", "ventas-del-dia?", token).status, 440);
  std::string renewed = token_of("FARMACIA", "1", "Super-1234");
  EXPECT_EQ(verify_token("FARMACIA", renewed).status, 200);

  // The clock takes only whole seconds forward.
  struct Case {
    std::string method, target;
  } refused[] = {
      {"GET", "/_test/clock/advance?seconds=1"},   {"POST", "/_test/clock/advance"},
      {"POST", "/_test/clock/advance?seconds=-1"}, {"POST", "/_test/clock/advance?seconds=1.5"},
      {"POST", "/_test/clock/advance?minutes=1"},
  };
  // Each refused request answers 400. The renewed token still verifies afterwards.
  for (const Case& c : refused) {
    EXPECT_EQ(http_call(port(), c.method, c.target).status, 400) << c.method << " " << c.target;
  }
  EXPECT_EQ(verify_token("FARMACIA", renewed).status, 200);
}

TEST_F(CloudServiceTest, StoredQueriesReadTheCompanysData) {
  const std::string today = local_date(0), yesterday = local_date(1);
  const std::string farmacia = erp_root_ + "/FARMACIA/velt.db";
  // The data is written before the service starts. A total of 12345 must come out as "123.45" and
  // 1000 as "10.00", and a cantidad of 2500 as an existencia of "2.5".
  sql(farmacia,
      "INSERT INTO notas (numdoc, numalm, numest, numcli, numvend, numuser, divisa, tc, fecha, "
      "total, numtarj, numaut) VALUES "
      "(9001, '1', '1', '1', '1', '2', 'P', '1', '" +
          today +
          " 10:15:00', 12345, "
          "'5010000000001', '700009'), "
          "(9002, '1', '1', '0', '1', '2', 'P', '1', '" +
          yesterday +
          " 18:00:00', 1000, '', '');"
          "UPDATE existencias SET cantidad = 2500 WHERE numart = 'FA00001' AND numalm = '1';"
          "UPDATE existencias SET cantidad = 9000 WHERE numart = 'FA00001' AND numalm = '2';");
  start();
  std::string token = token_of("FARMACIA", "1", "Super-1234");

  // Each stored query must answer 200 with an empty error, and its rows are the result array.
  auto rows = [&](const std::string& uid_and_query) {
    HttpReply reply = exec("FARMACIA", uid_and_query, token);
    EXPECT_EQ(reply.status, 200) << uid_and_query << "\n" << reply.body;
    EXPECT_EQ(error_text(reply), "") << uid_and_query;
    return soap_envelope(reply)["result"].as_array();
  };
  auto has_article = [](const json::array& list, const std::string& numart) {
    for (const auto& row : list) {
      if (row.as_object().at("numart") == numart.c_str()) return true;
    }
    return false;
  };

  // Without fecha, only today's sale is listed, which is note 9001.
  json::array sales = rows("ventas-del-dia?");
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].as_object()["numdoc"], "9001");
  EXPECT_EQ(sales[0].as_object()["total"], "123.45");
  EXPECT_EQ(sales[0].as_object()["tarjeta"], "5010000000001");
  EXPECT_EQ(sales[0].as_object()["autorizacion"], "700009");
  // The identifier comes as one encoded path segment.
  EXPECT_EQ(rows("ventas%2Ddel%2Ddia?"), sales);
  json::array earlier = rows("ventas-del-dia?fecha=" + yesterday);
  ASSERT_EQ(earlier.size(), 1u);
  EXPECT_EQ(earlier[0].as_object()["total"], "10.00");
  // Both notes are in warehouse 1, so warehouse 2 has no sales today.
  EXPECT_TRUE(rows("ventas-del-dia?fecha=" + today + "&numalm=2").empty());

  // Days come in ascending order, with counts and totals as text.
  json::array days = rows("ventas-por-dia?desde=" + yesterday + "&hasta=" + today);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], (json::object{{"dia", yesterday}, {"notas", "1"}, {"total", "10.00"}}));
  EXPECT_EQ(days[1], (json::object{{"dia", today}, {"notas", "1"}, {"total", "123.45"}}));

  // In warehouse 1 the stock of 2.5 is under a minimum of 5, but not under 2. Warehouse 2 holds 9,
  // which is not under 5.
  json::array low = rows("bajo-minimo?minimo=5&numalm=1");
  ASSERT_TRUE(has_article(low, "FA00001"));
  for (const auto& row : low) {
    if (row.as_object().at("numart") == "FA00001") {
      EXPECT_EQ(row.as_object().at("existencia"), "2.5");
      EXPECT_EQ(row.as_object().at("numalm"), "1");
    }
  }
  EXPECT_FALSE(has_article(rows("bajo-minimo?minimo=2&numalm=1"), "FA00001"));
  EXPECT_FALSE(has_article(rows("bajo-minimo?minimo=5&numalm=2"), "FA00001"));

  struct Refusal {
    std::string uid_and_query;
    int status;
    std::string error;
  } refusals[] = {
      {"ventas-del-dia?fecha=10-01-2024", 400,
       "Parametro fecha no valido (AAAA-MM-DD): 10-01-2024"},
      {"bajo-minimo?minimo=poco", 400, "Parametro minimo no valido: poco"},
      {"ventas2024?", 404, "Consulta no encontrada: ventas2024"},
  };
  for (const Refusal& r : refusals) {
    HttpReply reply = exec("FARMACIA", r.uid_and_query, token);
    EXPECT_EQ(reply.status, r.status) << r.uid_and_query;
    EXPECT_EQ(error_text(reply), r.error) << r.uid_and_query;
  }
  // The company's query list has three entries, one for each query used above.
  HttpReply list = http_call(port(), "GET", "/FARMACIA/api/v3/queries", {{"X-velt-token", token}});
  EXPECT_EQ(soap_envelope(list)["result"].as_array().size(), 3u);
}

TEST_F(CloudServiceTest, OtherRoutesAndMethodsAreRefused) {
  start();
  // A known route with the wrong method answers 405. A path without a company, another API
  // version, exec without a query id, or the clock route without --test-clock answers 404.
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {
      {"GET", "/FARMACIA/api/v3/login", 405},
      {"POST", "/FARMACIA/api/v3/auth/verify", 405},
      {"POST", "/api/v3/login", 404},
      {"GET", "/FARMACIA/api/v2/auth/verify", 404},
      {"GET", "/FARMACIA/api/v3/queries/exec", 404},
      // The clock moves only in a program started for tests (--test-clock).
      {"POST", "/_test/clock/advance?seconds=60", 404},
  };
  for (const Case& c : cases) {
    // POST requests send "{}" as their body.
    HttpReply reply = http_call(port(), c.method, c.target, {}, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
  }
}

// Each demo company names its own address of the cloud service, and that
// address is one the service answers for that company.
TEST_F(CloudServiceTest, DemoCompaniesNameTheirAddressOfTheService) {
  // Reads the veltnubeurl config value of a company. It gives "<absent>" unless exactly one row
  // exists.
  auto address = [&](const std::string& company) {
    auto rows = sql(erp_root_ + "/" + company + "/velt.db",
                    "SELECT value FROM config WHERE key = 'veltnubeurl'");
    return rows.size() == 1 ? rows[0]["value"] : "<absent>";
  };
  EXPECT_EQ(address("FARMACIA"), "http://127.0.0.1:8082/FARMACIA");
  EXPECT_EQ(address("FERRETERIA"), "http://127.0.0.1:8082/FERRETERIA");

  start();
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  // The demo data command is given the base with a trailing slash, yet each company's address must
  // be the base, one slash and the company name.
  ASSERT_EQ(run_command({VELT_DEMO_DATA_COMMAND, erp_root_, "--cloud-url", base + "/"}), 0);
  for (const std::string company : {"FARMACIA", "FERRETERIA"}) {
    std::string url = address(company);
    ASSERT_EQ(url, base + "/" + company);
    // The path after the base must be one the service answers with a login for that company.
    HttpReply login = http_call(port(), "POST", url.substr(base.size()) + "/api/v3/login",
                                {{"Content-Type", "application/json"}, {"X-velt-token", ""}},
                                R"({"numuser":"1","password":"Super-1234"})");
    EXPECT_EQ(login.status, 201) << url;
  }
  // An empty URL leaves the config row in place holding empty text, which is why the result is ""
  // and not "<absent>".
  ASSERT_EQ(run_command({VELT_DEMO_DATA_COMMAND, erp_root_, "--cloud-url", ""}), 0);
  EXPECT_EQ(address("FARMACIA"), "");
}

}  // namespace
}  // namespace demo_peers_test
