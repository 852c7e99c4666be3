/*
 * Helpers build the SOAP texts that loyalty cases expect or script (service answers, faults,
 * request envelopes and call-log records), and the LoyaltyRoutes fixture points the loyalty
 * settings at a fake service and fills the logged-in session's loyalty fields. serve installs a
 * handler that answers each SOAP action from a table, and check runs one case: it loads the
 * component script and the service table, clears the fake's record, sends the request with the
 * fixture's token, then compares status, body, the actions posted, the exec3 calls and the log
 * lines. Cases checked in turn share one session and one fake service.
 */
#include "support/loyalty_routes.h"

#include "pkg/xml/text_format.h"

#include "app/sesion/sesion.h"

namespace velt::testing {

// For operation "Foo" the result is a FooResponse in the tempuri namespace holding FooResult,
// which holds `result_children` as given, without escaping.
std::string service_envelope(const std::string& operation, const std::string& result_children) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body><" +
         operation + "Response xmlns=\"http://tempuri.org/\"><" + operation + "Result>" +
         result_children + "</" + operation + "Result></" + operation +
         "Response></soap:Body></soap:Envelope>";
}

std::string soap_fault(const std::string& faultstring) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
         faultstring + "</faultstring><detail /></soap:Fault></soap:Body></soap:Envelope>";
}

// The line breaks and one-space indents are part of the text, so the operation lines must carry
// their own deeper indents to match byte for byte.
std::string request_envelope(const std::string& operation_lines) {
  return "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n <soap:Body>\n" +
         operation_lines + "\n </soap:Body>\n</soap:Envelope>";
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  xml::append_escaped(out, text);
  return out;
}

// Only `numaut` and `answer` are escaped; the others go in as they are. The fixed IdSucursal "S2",
// NumAlm "1" and NumUser "1" match the session that SetUp and log_in build, and the default
// IdSesion matches kIdSesion.
std::string call_log_xml(const std::string& tipo, const std::string& numtarj,
                         const std::string& answer, const std::string& numaut,
                         const std::string& keydocum, const std::string& idsesion) {
  return "<NadroWSLogDBF><Tipo>" + tipo + "</Tipo><IdSesion>" + idsesion +
         "</IdSesion><IdSucursal>S2</IdSucursal><NumAlm>1</NumAlm><NumAut>" + xml_escaped(numaut) +
         "</NumAut><NumTarj>" + numtarj + "</NumTarj><KeyDocum>" + keydocum +
         "</KeyDocum><Respws>" + xml_escaped(answer) +
         "</Respws><NumUser>1</NumUser></NadroWSLogDBF>";
}

// The base SetUp must run first, since it builds the settings and the route table. The fake's host
// must be applied before log_in, and the session's loyalty fields can only be set once log_in has
// stored the session under token_.
void LoyaltyRoutes::SetUp() {
  RouteTableFixture::SetUp();
  Settings().NadroHostPruebas = service_.host();
  Settings().NadroTimeoutSeconds = 5;
  apply_settings();
  // A non-empty user name gives the session the loyalty module.
  token_ = log_in("farmacia7");
  change_session([](sesion::Sesion& s) {
    s.CSO.NadroUrlWs = "1";
    s.CSO.NadroPsw = "clave-secreta";
    s.CSO.IdCadena = "C1";
    s.CSO.IdSucursal = "S2";
    s.CSO.IdSesion = kIdSesion;
  });
}

// Sessions, including the one behind token_, are removed by the base TearDown.
void LoyaltyRoutes::TearDown() {
  RouteTableFixture::TearDown();
}

void LoyaltyRoutes::change_session(const std::function<void(sesion::Sesion&)>& change) {
  sesion::Lista().GuardarSesion(token_, change);
}

// The table is captured by value, so the handler stays valid after the caller's map is gone.
void LoyaltyRoutes::serve(const std::map<std::string, std::pair<int, std::string>>& answers) {
  service_.set_handler([answers](const RecordedRequest& r) {
    std::string op = r.header("SOAPAction").value_or("");
    if (op.rfind(kServiceNamespace, 0) == 0) op.erase(0, std::string(kServiceNamespace).size());
    const auto found = answers.find(op);
    if (found == answers.end()) {
      // An unscripted action gets a 500 fault naming it, so a case that forgot an answer fails on
      // a visible mismatch.
      return FakeReply{500, "text/xml; charset=utf-8", soap_fault("no scripted: " + op), {}};
    }
    return FakeReply{found->second.first, "text/xml; charset=utf-8", found->second.second, {}};
  });
}

std::vector<std::vector<std::string>> LoyaltyRoutes::exec3() const {
  std::vector<std::vector<std::string>> out;
  for (const ComponentCallSeen& call : recorded_calls()) {
    if (call.name == "exec3") out.push_back(call.args);
  }
  return out;
}

Reply LoyaltyRoutes::check(const LoyaltyCase& c) {
  SCOPED_TRACE(c.name);
  answers(c.answers);
  serve(c.service);
  // Cleared after the answers are set and before sending, so only this request's exchanges are
  // compared.
  service_.clear_requests();
  Reply r = send(net::Request::make(c.method, c.target, {{"token", token_}}, c.body));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.reply);

  std::vector<std::string> actions;
  for (const RecordedRequest& sent : service_requests()) {
    const std::string action = sent.header("SOAPAction").value_or("");
    // An action without the namespace prefix is kept with a leading "?", so it can never equal an
    // expected bare operation name.
    actions.push_back(action.rfind(kServiceNamespace, 0) == 0
                          ? action.substr(std::string(kServiceNamespace).size())
                          : "?" + action);
  }
  EXPECT_EQ(actions, c.actions);
  // Every exec3 call of the request is compared in order; calls made by name are left out by
  // exec3().
  EXPECT_EQ(exec3(), args_of(c.calls));
  EXPECT_EQ(log_lines(), c.logs);
  return r;
}

void LoyaltyRoutes::check_all(const std::vector<LoyaltyCase>& cases) {
  for (const LoyaltyCase& c : cases) check(c);
}

}  // namespace velt::testing
