// Every loyalty route when the exchange with the loyalty service fails: no
// endpoint, no connection, no answer in time, a SOAP fault, an answer that
// is no SOAP response, a refusal without its message. The client gets 500
// and a clear message; no call-log record claims success; nothing follows
// in the ERP.
#include <gtest/gtest.h>

#include "app/sesion/sesion.h"
#include "support/loyalty_routes.h"

namespace velt::testing {
namespace {

// Prefix of every loyalty route; each ServiceRoute path is appended to it.
constexpr char kApi[] = "/api/v4/especiales/cso/";
constexpr char kCard[] = "5010000000001";

// One loyalty route under test: `action` is the SOAP action whose response envelope a test builds
// for it, which need not match the path (GetClienteFromVelt answers as GetInfoPatient).
struct ServiceRoute {
  std::string method, path, body, action;
  // Component calls the route makes before its exchange.
  std::vector<Exec3Call> before;
};

// The eight loyalty routes, each with a request that passes validation, so every failure seen
// comes from the service exchange. Only GetClienteFromVelt lists a component call in `before`: its
// ERP customer lookup, which kScript answers with no rows.
std::vector<ServiceRoute> routes() {
  return {
      {"GET", std::string("GetInfoCard/") + kCard, "", "GetInfoCard", {}},
      {"GET", std::string("GetInfoPatient/") + kCard, "", "GetInfoPatient", {}},
      {"GET",
       std::string("GetClienteFromVelt/") + kCard,
       "",
       "GetInfoPatient",
       {{ops::kNadroGetClienteCsoVelt, kCard}}},
      {"GET",
       std::string("GetStatementPatientProducts/") + kCard,
       "",
       "GetStatementPatientProducts",
       {}},
      {"POST",
       "ActivateCardUser",
       R"({"notarjeta":"5010000000010","fechanacimiento":"2000-11-26"})",
       "ActivateCardUser",
       {}},
      {"POST",
       std::string("UpdatePatient/") + kCard,
       R"({"paciente":{"fechanacimiento":"2000-11-26"}})",
       "UpdatePatient",
       {}},
      {"GET", "GetInfoPromocionProduct/7502000000019", "", "GetInfoPromocionProduct", {}},
      {"POST",
       "GetBonusProductList",
       R"({"notarjeta":"5010000000001","productos":{"bonusproductlist":[{"sku":"1","piezas":1}]}})",
       "GetBonusProductList",
       {}},
  };
}

// Elements nested `depth` levels deep.
std::string nested(int depth) {
  // Builds `depth` opening tags followed by `depth` closing tags, so nested(3) is
  // "<n><n><n></n></n></n>"; the test uses 300 to exceed the 256-level limit named in its expected
  // log line.
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + close;
}

// Expected client body for a failed route: a null result and the message pasted in without
// escaping, so a message given here must hold no quote or backslash.
std::string failed(const std::string& message) {
  return R"({"result":null,"error":")" + message + R"("})";
}

// The ERP has no customer for the card, so GetClienteFromVelt reaches the
// service; every other call of the ERP would be a follow-up.
const std::string kScript = "[" + rows_answer(ops::kNadroGetClienteCsoVelt, "") + "]";

class CsoServiceFailures : public LoyaltyRoutes {
 protected:
  Reply hit(const ServiceRoute& route) {
    // Requests from earlier iterations are dropped here, so `service_requests()` counts only the
    // exchange of the route about to be hit.
    service_.clear_requests();
    // Only a POST carries the route's body; a GET route's empty body is never sent.
    return route.method == "GET" ? get(kApi + route.path, token_)
                                 : post(kApi + route.path, route.body, token_);
  }
};

TEST_F(CsoServiceFailures, AnswersThatAreNoResponseEndEveryRouteUnrecorded) {
  // One bad answer from the fake service: the HTTP status and body it serves, the message the
  // client must get, and the prefix the single log line must start with.
  struct Failure {
    std::string name;
    int status;
    std::string body;
    std::string message;
    std::string line;
  };
  // The first two cases are SOAP faults, with and without fault text, and map to "respondió con
  // una falla". The other four are bodies that are no SOAP response (an HTML page, a truncated
  // envelope, an empty body, an over-deep document) and all map to "respondió en una forma
  // inesperada".
  const std::vector<Failure> failures = {
      {"a SOAP fault", 500, soap_fault("Server was unable to read request"),
       "El servicio de lealtad Nadro respondió con una falla: Server was unable to read request",
       "Soap.CallWsNadro() Error en la respuesta: falla SOAP: Server was unable to read request"},
      {"a fault without its text", 500,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<soap:Fault><faultcode>soap:Client</faultcode></soap:Fault></soap:Body></soap:Envelope>",
       "El servicio de lealtad Nadro respondió con una falla",
       "Soap.CallWsNadro() Error en la respuesta: falla SOAP: "},
      {"a proxy's page", 502, "<html><body>Bad Gateway</body></html>",
       "El servicio de lealtad Nadro respondió en una forma inesperada",
       "Soap.CallWsNadro() Error en la respuesta: no es un sobre SOAP con respuesta"},
      {"an answer cut short", 200,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<GetInfoCardResponse><GetInfoCardResult><HuboError>false</HuboError>",
       "El servicio de lealtad Nadro respondió en una forma inesperada", ""},
      {"an empty body", 200, "", "El servicio de lealtad Nadro respondió en una forma inesperada",
       "Soap.CallWsNadro() Error en la respuesta: no es XML: EOF"},
      {"an answer nested past the depth limit", 200,
       service_envelope("GetInfoCard", nested(300) + "<HuboError>false</HuboError>"),
       "El servicio de lealtad Nadro respondió en una forma inesperada",
       "Soap.CallWsNadro() Error en la respuesta: no es XML: elements nested deeper than 256 "
       "levels"},
  };
  // Every route is crossed with every failure: 8 routes times 6 answers gives 48 traced runs.
  for (const ServiceRoute& route : routes()) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(route.path + ": " + f.name);
      // The same ERP script is loaded before every hit, so only GetClienteFromVelt's lookup is
      // answered; any further component call would show up in `exec3()`.
      answers(kScript);
      // Every request to the fake gets this reply, so a retry would be answered too and would be
      // caught by the request count below.
      service_.reply_always({f.status, "text/xml; charset=utf-8", f.body, {}});
      const Reply r = hit(route);
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(r.body, failed(f.message));
      // Exactly one request reached the service: the failure is not retried.
      EXPECT_EQ(service_requests().size(), 1u);
      // Only the calls the route makes before its exchange are seen, so neither a call-log record
      // nor any ERP follow-up happens after a failed exchange.
      EXPECT_EQ(exec3(), args_of(route.before));
      const auto lines = log_lines();
      ASSERT_EQ(lines.size(), 1u);
      // `rfind(prefix, 0) == 0` is a starts-with test, so the log line may continue past the
      // expected text. The cut-short case gives an empty prefix, which any line matches, so there
      // only the single-line count is checked.
      EXPECT_EQ(lines[0].rfind(f.line, 0), 0u) << lines[0];
    }
  }
}

// An answer with HuboError true but no MensajeError text counts as an unexpected answer, not as a
// refusal the client could read.
TEST_F(CsoServiceFailures, ARefusalWithoutItsMessageIsNoAnswer) {
  for (const ServiceRoute& route : routes()) {
    if (route.action == "GetStatementPatientProducts" || route.action == "GetBonusProductList") {
      continue;  // their answers carry no "HuboError"
    }
    SCOPED_TRACE(route.path);
    answers(kScript);
    service_.reply_always({200,
                           "text/xml; charset=utf-8",
                           service_envelope(route.action, "<HuboError>true</HuboError>"),
                           {}});
    const Reply r = hit(route);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, failed("El servicio de lealtad Nadro respondió en una forma inesperada"));
    EXPECT_EQ(exec3(), args_of(route.before));
    // The whole log is exactly this one line, so no call-log record is written for the unreadable
    // refusal.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Soap.CallWsNadro() Error en la respuesta: sin texto en "
                                       "\"MensajeError\""});
  }
}

// Two ways of never getting an answer: a session URL number with no endpoint (nothing is sent),
// then a host where nothing listens (the request is attempted but fails).
TEST_F(CsoServiceFailures, NoEndpointAndNoConnectionSendNothingAndRecordNothing) {
  for (const ServiceRoute& route : routes()) {
    SCOPED_TRACE(route.path);
    answers(kScript);
    // "12" has no endpoint, so the exchange stops before any HTTP request, as
    // `service_requests().empty()` then checks.
    change_session([](sesion::Sesion& s) { s.CSO.NadroUrlWs = "12"; });
    Reply r = hit(route);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, failed("No fue posible comunicarse con el servicio de lealtad Nadro"));
    EXPECT_TRUE(service_requests().empty());
    EXPECT_EQ(exec3(), args_of(route.before));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Soap.CallWsNadro() Error al realizar la "
                                       "solicitud HTTP: no endpoint for NumUrl \"12\""});
    // The session's URL number is set back to "1" before the next route and before the connection
    // loop below, so there only the host setting differs.
    change_session([](sesion::Sesion& s) { s.CSO.NadroUrlWs = "1"; });
  }

  // A host where nothing listens any more.
  std::string closed;
  {
    // The server exists only inside this block: its host is kept and the server is destroyed at
    // the closing brace, leaving an address with no listener.
    FakeHttpServer gone;
    closed = gone.host();
  }
  // As in the other tests, the changed setting is applied before any route is hit.
  Settings().NadroHostPruebas = closed;
  apply_settings();
  for (const ServiceRoute& route : routes()) {
    SCOPED_TRACE(route.path + " without a connection");
    answers(kScript);
    const Reply r = hit(route);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, failed("No fue posible comunicarse con el servicio de lealtad Nadro"));
    EXPECT_EQ(exec3(), args_of(route.before));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is fixed, because the text of the connection error that follows it is not
    // set by this test.
    EXPECT_EQ(lines[0].rfind("Soap.CallWsNadro() Error al realizar la solicitud HTTP: ", 0), 0u)
        << lines[0];
  }
}

// The request is sent, since the count is 1, but reading stops once the answer passes 64 bytes; a
// well-formed envelope of that size then counts as a failed communication rather than an
// unexpected answer.
TEST_F(CsoServiceFailures, AnAnswerPastItsSizeBoundIsNoAnswer) {
  Settings().NadroMaxAnswerBytes = 64;
  apply_settings();
  for (const ServiceRoute& route : routes()) {
    SCOPED_TRACE(route.path);
    answers(kScript);
    service_.reply_always({200,
                           "text/xml; charset=utf-8",
                           service_envelope(route.action, "<HuboError>false</HuboError>"),
                           {}});
    const Reply r = hit(route);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, failed("No fue posible comunicarse con el servicio de lealtad Nadro"));
    EXPECT_EQ(service_requests().size(), 1u);
    EXPECT_EQ(exec3(), args_of(route.before));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Soap.CallWsNadro() Error al leer la "
                                                    "respuesta: respuesta de más de 64 bytes"});
  }
}

// A 1-second limit against a reply delayed 3000 ms: the answer comes too late and is treated as no
// communication. Only GetInfoCard is tried.
TEST_F(CsoServiceFailures, AServicePastItsTimeLimitIsNoAnswer) {
  Settings().NadroTimeoutSeconds = 1;
  apply_settings();
  service_.reply_always({200, "text/xml; charset=utf-8",
                         service_envelope("GetInfoCard", "<HuboError>false</HuboError>"),
                         std::chrono::milliseconds(3000)});
  answers(kScript);
  const Reply r = get(std::string(kApi) + "GetInfoCard/" + kCard, token_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, failed("No fue posible comunicarse con el servicio de lealtad Nadro"));
  // GetInfoCard makes no component call before its exchange, so an empty list rules out both any
  // ERP follow-up and a call-log record.
  EXPECT_TRUE(exec3().empty());  // neither the ERP check nor a call-log record
}

// An empty session URL number has no endpoint, yet the note was created first. The reply is 500
// with the note's rows kept in `result`, and only the note's own component call appears.
TEST_F(CsoServiceFailures, ASaleNoteKeepsItsRowsWhenTheServiceCannotBeReached) {
  change_session([](sesion::Sesion& s) { s.CSO.NadroUrlWs = ""; });
  answers("[" + rows_answer(ops::kNotasCreate, R"(<n numdoc="77"/>)") + "]");
  const Reply r = post(
      "/api/v4/ventas/notas",
      R"({"numcli":"5","numvend":"2","numuser":"1","divisa":"P","items":[{"numart":"FA1","cant":1,)"
      R"("preciopub":5,"divisa":"P","codigo":"1"}],"cso":{"tarjetaCso":"5010000000001","bonus":[]}})",
      token_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(
      r.body,
      R"({"result":[{"numdoc":"77"}],"error":"No fue posible comunicarse con el servicio de lealtad Nadro"})");
  const auto calls = exec3();
  ASSERT_EQ(calls.size(), 1u);  // the note alone
  EXPECT_EQ(calls[0][0], ops::kNotasCreate.clase);
  EXPECT_EQ(calls[0][1], ops::kNotasCreate.method);
  // Two log lines in order: the failed exchange, then the route's line naming the created note's
  // number, 77.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "Soap.CallWsNadro() Error al realizar la solicitud HTTP: no endpoint for NumUrl "
                "\"\"",
                "/api/v4/ventas/notas | Error Notas.CreateNota(): No fue posible comunicarse con "
                "el servicio de lealtad Nadro (nota creada: 77)"}));
}

}  // namespace
}  // namespace velt::testing
