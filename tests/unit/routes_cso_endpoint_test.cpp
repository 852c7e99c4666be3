// Companies with different loyalty endpoints logged in side by side: each
// loyalty call goes to the endpoint of the calling session's company, however
// the logins of other companies interleave, and no company's credentials
// ever reach another company's endpoint.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sesion/login_step.h"
#include "app/sesion/sesion.h"
#include "support/loyalty_routes.h"
#include "support/raw_peer.h"

namespace velt::testing {
namespace {

constexpr char kApi[] = "/api/v4/especiales/cso/";
constexpr char kCard[] = "5010000000001";

struct Company {
  std::string selector;  // "1" test endpoint, "2" production endpoint, else none
  std::string usuario;
  std::string clave;
};

const std::map<std::string, Company>& companies() {
  static const std::map<std::string, Company> companies = {
      {"A", {"1", "usuario-a", "clave-a"}},
      {"B", {"2", "usuario-b", "clave-b"}},
      {"C", {"", "usuario-c", "clave-c"}},
  };
  return companies;
}

// The company a request to the service was made for, by the credentials or
// service session it carries.
std::string whose(const std::string& body) {
  for (const auto& [name, company] : companies()) {
    if (body.find(company.usuario) != std::string::npos ||
        body.find(company.clave) != std::string::npos ||
        body.find("SES-" + name) != std::string::npos) {
      return name;
    }
  }
  return "?";
}

class CsoEndpointPerCompany : public LoyaltyRoutes {
 protected:
  void SetUp() override {
    LoyaltyRoutes::SetUp();
    Settings().NadroHostProduccion = production_.host();
    apply_settings();
    serve({{"Login",
            {200, service_envelope("Login",
                                   "<HuboError>false</HuboError><MensajeError/><Sesion>SES-A"
                                   "</Sesion>")}},
           {"GetInfoPatient",
            {200, service_envelope("GetInfoPatient",
                                   "<HuboError>false</HuboError><MensajeError/><nombre>JOSE"
                                   "</nombre>")}}});
  }

  // A login of the company through the login step, as the login route runs
  // it, with the credentials the component reports for the company.
  void log_in_company(const std::string& name) {
    const Company& c = companies().at(name);
    const std::string token = log_in();
    const sesion::Snapshot found = sesion::Lista().BuscarSesion(token);
    ASSERT_TRUE(found);
    auto s = std::make_shared<sesion::Sesion>(*found);
    answers("[" +
            rows_answer(ops::kNadroExisteModulo,
                        "<row nadrourlws=\"" + c.selector + "\" nadrousr=\"" + c.usuario +
                            "\" nadropsw=\"" + c.clave + "\" idcadena=\"C1\" idsucursal=\"S2\"/>") +
            "]");
    sesion::run_login_step(s->VeltX, *s, false);
    s->CSO.IdSesion = "SES-" + name;  // as if its service login had happened
    sesion::Lista().GuardarSesion(*s);
    company_tokens_[name] = token;
  }

  RawPeer production_;  // no TLS: a request for it ends in the handshake
  std::map<std::string, std::string> company_tokens_;  // each company's latest session
};

TEST_F(CsoEndpointPerCompany, EachSessionCallsItsOwnCompanysEndpoint) {
  struct Step {
    std::string company;
    std::string route;                   // empty: the company logs in
    std::vector<std::string> at_test{};  // whose requests the test endpoint receives
    size_t at_production = 0;            // handshakes the production endpoint receives
    int status = 0;
  };
  const std::string patient = std::string("GetInfoPatient/") + kCard;
  const std::vector<Step> steps = {
      {"A", ""},
      {"B", ""},
      {"A", "Login", {"A"}, 0, 200},
      {"B", "Login", {}, 1, 500},
      {"B", patient, {}, 1, 500},
      {"A", ""},  // a later login of the test-endpoint company
      {"B", patient, {}, 1, 500},
      {"A", patient, {"A"}, 0, 200},
      {"C", ""},
      {"C", patient, {}, 0, 500},
      {"B", "Login", {}, 1, 500},
      {"A", "Login", {"A"}, 0, 200},
  };
  std::vector<std::string> everything_at_test;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.company + " " +
                 (step.route.empty() ? "logs in" : step.route));
    if (step.route.empty()) {
      log_in_company(step.company);
      continue;
    }
    answers("[" + exec_answer(ops::kNadroGuardarLog, R"("text":"OK")") + "]");
    service_.clear_requests();
    const size_t hellos = production_.tls_hellos();
    const Reply r = get(kApi + step.route, company_tokens_.at(step.company));
    EXPECT_EQ(r.status, step.status) << r.body;
    std::vector<std::string> at_test;
    for (const RecordedRequest& sent : service_requests()) {
      at_test.push_back(whose(sent.body));
      everything_at_test.push_back(sent.body);
    }
    EXPECT_EQ(at_test, step.at_test);
    EXPECT_EQ(production_.tls_hellos() - hellos, step.at_production);
  }
  for (const std::string& body : everything_at_test) {
    for (const char* other : {"usuario-b", "clave-b", "usuario-c", "clave-c"}) {
      EXPECT_EQ(body.find(other), std::string::npos) << body;
    }
  }
}

}  // namespace
}  // namespace velt::testing
