// Loyalty routes in-process: the real route table with the scripted
// component, a fake loyalty service on 127.0.0.1 that the test endpoint
// points at, and a session holding the loyalty module and a service
// session. Cases are tables of request → service exchange → component
// calls → status, body and log lines.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sesion/sesion.h"
#include "support/fake_http_server.h"
#include "support/route_cases.h"

namespace velt::testing {

inline constexpr char kServiceNamespace[] = "http://tempuri.org/";
inline constexpr char kServicePath[] = "/nadro_pruebas/WSRerirovedodezeve.asmx";
inline constexpr char kIdSesion[] = "SES-1";

// A service answer: the operation's response and result elements around
// the given children of the result element.
std::string service_envelope(const std::string& operation, const std::string& result_children);
// A SOAP 1.1 fault as the service sends it.
std::string soap_fault(const std::string& faultstring);
// The indented request envelope the server must post for an operation
// element (given with its children, indented as they must be).
std::string request_envelope(const std::string& operation_lines);
// The call-log record of an exchange of the fixture's session.
std::string call_log_xml(const std::string& tipo, const std::string& numtarj,
                         const std::string& answer, const std::string& numaut = "",
                         const std::string& keydocum = "", const std::string& idsesion = kIdSesion);
// Text escaped as the record writer escapes element content.
std::string xml_escaped(const std::string& text);

struct LoyaltyCase {
  std::string name{};
  std::string method = "GET";
  std::string target{};
  std::string body{};
  std::string answers = "[]";  // the component's script
  // The service's answer per SOAP action: status and body.
  std::map<std::string, std::pair<int, std::string>> service{};
  std::vector<std::string> actions{};  // the SOAP actions posted, in order
  int status = 200;
  std::string reply{};
  std::vector<Exec3Call> calls{};  // every exec3 call, in order
  std::vector<std::string> logs{};
};

class LoyaltyRoutes : public RouteTableFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends the case's request with the session's token and checks all it states.
  Reply check(const LoyaltyCase& c);
  void check_all(const std::vector<LoyaltyCase>& cases);

  // The service answers each action as given; other actions get a fault.
  void serve(const std::map<std::string, std::pair<int, std::string>>& answers);
  std::vector<RecordedRequest> service_requests() const { return service_.requests(); }
  // The exec3 calls since the last request began.
  std::vector<std::vector<std::string>> exec3() const;

  // Changes the stored session of the fixture's token.
  void change_session(const std::function<void(sesion::Sesion&)>& change);

  FakeHttpServer service_;
  std::string token_;
};

}  // namespace velt::testing
