// The loyalty side of a login and the service login, against a fake loyalty
// service on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "support/fake_http_server.h"
#include "support/http_client.h"
#include "support/scripted.h"
#include "support/server_process.h"
#include "support/text_search.h"

namespace velt::testing {
namespace {

// The module answer that turns loyalty on for a login: its nadrousr, nadropsw, idcadena and
// idsucursal values are the ones the envelope test expects to see sent as Usuario, Password,
// CodigoCadena and CodigoSucursal, and the password is the text that must never reach the log.
const std::string kCredentials = exec_answer(
    ops::kNadroExisteModulo,
    R"("text":"<r><m nadrourlws=\"1\" nadrousr=\"farmacia\" nadropsw=\"s3cr3t-pw\" idcadena=\"C1\" idsucursal=\"S1\"/></r>")");

// The scripted answers a login draws on. Only the module answer is passed in, so a test can turn
// loyalty on with kCredentials or refuse it with a "BAD" text. The configuration answer carries an
// empty veltnubeurl.
std::vector<std::string> Script(const std::string& existe_modulo) {
  return {
      exec_answer(ops::kAuthUserLogin, R"("text":"OK")"),
      R"({"name":"setActivexParams","text":"OK"})",
      existe_modulo,
      exec_answer(ops::kAuthGetPermisos, R"("text":"<r><p venta=\"true\"/></r>")"),
      exec_answer(ops::kAuthGetConfig, R"("text":"<r><c veltnubeurl=\"\"/></r>")"),
      exec_answer(ops::kNadroGuardarLog, R"("text":"OK")"),
      exec_answer(ops::kNadroActualizarPromos, R"("text":"OK")"),
  };
}

// Wraps a result in a SOAP response named after the operation. For example, "Login" gives
// LoginResponse holding LoginResult, in the tempuri.org namespace, which is the shape the server
// parses.
std::string SoapAnswer(const std::string& operation, const std::string& result) {
  return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><)" +
         operation + R"(Response xmlns="http://tempuri.org/"><)" + operation + "Result>" + result +
         "</" + operation + "Result></" + operation + "Response></soap:Body></soap:Envelope>";
}

class LoyaltyE2E : public ::testing::Test {
 protected:
  // Delegates with no extra settings; LoyaltyBudgetE2E uses the other constructor to add its cap.
  LoyaltyE2E() : LoyaltyE2E(Values{}) {}
  // Options reads service_.host(), so service_ must be declared before server_, since members are
  // built in declaration order. The handler is installed after the server starts. It reads
  // login_result_ and patient_result_ on every request, so a test can change them between calls.
  explicit LoyaltyE2E(Values more_settings)
      : server_(Options(std::move(more_settings))), client_(server_.port()) {
    service_.set_handler([this](const RecordedRequest& r) {
      FakeReply reply;
      reply.content_type = "text/xml; charset=utf-8";
      // The fake dispatches on how the SOAPAction header ends; any action other than promotions or
      // patient info is answered as a Login.
      const std::string action = r.header("SOAPAction").value_or("");
      if (action.ends_with("GetPromocionesEspeciales")) {
        reply.body = SoapAnswer("GetPromocionesEspeciales",
                                "<HuboError>false</HuboError><MensajeError/><Promos/>");
      } else if (action.ends_with("GetInfoPatient")) {
        reply.body = SoapAnswer("GetInfoPatient", patient_result_);
      } else {
        reply.body = SoapAnswer("Login", login_result_);
      }
      return reply;
    });
  }

  ServerProcessOptions Options(Values more_settings) {
    ServerProcessOptions o;
    // Points the server's test host setting at the fake service, then appends the caller's
    // settings after it.
    o.server_values = {{"NadroHostPruebas", service_.host()}};
    for (auto& value : more_settings) o.server_values.push_back(std::move(value));
    return o;
  }

  // Logs in as user 4 to folder FARMACIA, store 1, and returns result.token. A failed login is
  // reported by the EXPECT, and it also throws in parse or at() if the body lacks that field.
  std::string Login() {
    auto res = client_.post("/api/v4/auth/login",
                            R"({"numuser":"4","password":"pw","folder":"FARMACIA","numalm":"1"})");
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(boost::json::parse(res.body).at("result").at("token").as_string());
  }

  std::vector<RecordedRequest> requests_for(const std::string& action) {
    std::vector<RecordedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.header("SOAPAction").value_or("") == "http://tempuri.org/" + action) out.push_back(r);
    }
    return out;
  }

  FakeHttpServer service_;
  ServerProcess server_;
  HttpClient client_;
  // The default answers: a successful login with session SES-1, which the call-log check looks
  // for, and a patient named ANA.
  std::string login_result_ =
      "<HuboError>false</HuboError><MensajeError></MensajeError><Sesion>SES-1</Sesion>";
  std::string patient_result_ = "<HuboError>false</HuboError><MensajeError/><Nombre>ANA</Nombre>";
};

TEST_F(LoyaltyE2E, CompanyWithoutTheModuleIsRefusedOnlyOnLoyaltyRoutes) {
  // With the module answer "BAD", the login itself still succeeds but loyalty routes are shut.
  server_.write_script(Script(exec_answer(ops::kNadroExisteModulo, R"("text":"BAD")")));
  const std::string token = Login();
  auto res = client_.get("/api/v4/especiales/cso/Login", {{"token", token}});
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"result":null,"error":"No es posible el acceso a este Módulo."})");
  // The session stays valid for routes outside loyalty. The fake recorded nothing, so the refusal
  // comes before any outside call.
  EXPECT_EQ(client_.get("/api/v4/auth/verify", {{"token", token}}).status, 200);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LoyaltyE2E, ServiceLoginSendsTheEnvelopeAndKeepsTheServiceSession) {
  server_.write_script(Script(kCredentials));
  const std::string token = Login();
  auto res = client_.get("/api/v4/especiales/cso/Login", {{"token", token}});
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"result":"OK","error":null})");

  const auto logins = requests_for("Login");
  ASSERT_EQ(logins.size(), 1u);
  const RecordedRequest& r = logins[0];
  EXPECT_EQ(r.method, "POST");
  // The path, content type and body are pinned exactly, down to the newlines and the one-space
  // indentation steps of the envelope.
  EXPECT_EQ(r.target, "/nadro_pruebas/WSRerirovedodezeve.asmx");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/xml; charset=utf-8");
  EXPECT_EQ(r.body,
            "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
            " <soap:Body>\n"
            "  <Login xmlns=\"http://tempuri.org/\">\n"
            "   <Usuario>farmacia</Usuario>\n"
            "   <Password>s3cr3t-pw</Password>\n"
            "   <CodigoCadena>C1</CodigoCadena>\n"
            "   <CodigoSucursal>S1</CodigoSucursal>\n"
            "  </Login>\n"
            " </soap:Body>\n"
            "</soap:Envelope>");

  // The exchange went to the call log with the new service session id.
  bool logged = false;
  // Looks for a guardarLog journal entry that carries type 1, the session SES-1 returned by the
  // fake, branch S1 from the module answer and store 1 from the login.
  for (const auto& line : server_.journal_lines()) {
    if (line.find("guardarLog") != std::string::npos &&
        line.find("<Tipo>1</Tipo><IdSesion>SES-1</IdSesion><IdSucursal>S1</IdSucursal><NumAlm>1</"
                  "NumAlm>") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  // The password sent in the envelope must not appear anywhere in the log text.
  EXPECT_EQ(server_.log_text().find("s3cr3t-pw"), std::string::npos);
}

TEST_F(LoyaltyE2E, AServiceRefusalIsTheClientsErrorAndALogLine) {
  server_.write_script(Script(kCredentials));
  const std::string token = Login();
  // Changed after the login, so only the route call below receives the service's refusal.
  login_result_ = "<HuboError>true</HuboError><MensajeError>Usuario bloqueado</MensajeError>";
  auto res = client_.get("/api/v4/especiales/cso/Login", {{"token", token}});
  // A refusal reported through HuboError true becomes a 400 carrying MensajeError as the error.
  // The log line names the route and the failed operation.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"result":null,"error":"Usuario bloqueado"})");
  EXPECT_NE(server_.log_text().find(
                "/api/v4/especiales/cso/Login | Error Nadro Login(): Usuario bloqueado"),
            std::string::npos);
}

TEST_F(LoyaltyE2E, TheFirstLoginStartsThePromotionRefreshAtOnce) {
  server_.write_script(Script(kCredentials));
  // A login that starts the refresh says so in the log before it is
  // answered, so the count of these lines after a login is final.
  const std::string started = "Inicia leerPromosNadroSiempre - nadro ";
  Login();
  // The count is read right after Login returns; because the start line is written before the
  // answer, exactly one start here is final.
  EXPECT_EQ(count(server_.log_text(), started), 1u) << server_.log_text();
  // The refresh runs apart from the request, so the fake is polled every 20 ms for up to 20 s
  // until its first promotions request arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (requests_for("GetPromocionesEspeciales").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the refresh asked for no promotions within 20 s\n"
        << server_.log_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto promos = requests_for("GetPromocionesEspeciales");
  ASSERT_EQ(promos.size(), 1u);
  // The promotions request carries the user taken from the module answer.
  EXPECT_NE(promos[0].body.find("<request>\n    <Usuario>farmacia</Usuario>"), std::string::npos)
      << promos[0].body;
  // A second login, after the first succeeded, starts no other refresh.
  Login();
  EXPECT_EQ(count(server_.log_text(), started), 1u) << server_.log_text();
  // Checked right after the second login: still one start line and one promotions request.
  EXPECT_EQ(requests_for("GetPromocionesEspeciales").size(), 1u);
}

// Before: answers under the 4 MiB cap were read at any number at once, and
// eight of 4.1 MB held 1.5 GB. Now the answers being read at once share a
// budget: past it an exchange ends unread, the client is told to try again
// (429), and the log says why.
class LoyaltyBudgetE2E : public LoyaltyE2E {
 protected:
  // Caps the outside answers being read at once at 16384 bytes in total, so a single answer of
  // about 20 KB is over the cap on its own.
  LoyaltyBudgetE2E() : LoyaltyE2E({{"MaxOutsideAnswerBytesTotal", "16384"}}) {}
};

TEST_F(LoyaltyBudgetE2E, AnAnswerPastTheSharedBudgetIsRefusedWith429) {
  server_.write_script(Script(kCredentials));
  const std::string token = Login();
  const std::string target = "/api/v4/especiales/cso/GetInfoPatient/5010000000001";
  auto res = client_.get(target, {{"token", token}});
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"result":{"HuboError":"false","MensajeError":"","Nombre":"ANA"},)"
                      R"("error":null})");

  // 20000 'x' characters push this one answer past the 16384-byte budget, while the first answer,
  // a few hundred bytes, fitted.
  patient_result_ =
      "<HuboError>false</HuboError><MensajeError/><Nombre>" + std::string(20000, 'x') + "</Nombre>";
  res = client_.get(target, {{"token", token}});
  // Past the budget the exchange ends unread, the client gets 429 with a retry message, and the
  // log line names the 16384-byte limit.
  EXPECT_EQ(res.status, 429);
  EXPECT_EQ(res.body,
            R"({"result":null,"error":"Hay demasiadas respuestas de servicios externos en )"
            R"(lectura; intente de nuevo en unos segundos"})");
  EXPECT_NE(server_.log_text().find("Soap.CallWsNadro() Solicitud no realizada o respuesta no "
                                    "leida: las respuestas de servicios externos en lectura "
                                    "ocupan ya los 16384 bytes permitidos"),
            std::string::npos)
      << server_.log_text();
}

}  // namespace
}  // namespace velt::testing
