// One exchange with the loyalty service on behalf of a request, bounded and
// honest: an operation gets the raw answer only when the service answered
// with an operation response. A failed exchange (no connection, no answer
// in time, a SOAP fault, an answer that is not a SOAP response or lacks what
// the operation reads) ends the request with 500 and a clear message; it
// writes no call-log record and nothing follows in the ERP.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/apireq/apireq.h"
#include "app/routekit/api_routes.h"
#include "app/sesion/sesion.h"
#include "especiales/cso/soap.h"
#include "net/context.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"

namespace velt::cso {

inline constexpr char kSinRespuesta[] =
    "No fue posible comunicarse con el servicio de lealtad Nadro";
inline constexpr char kRespuestaInesperada[] =
    "El servicio de lealtad Nadro respondió en una forma inesperada";
inline constexpr char kFallaSoap[] = "El servicio de lealtad Nadro respondió con una falla";

// A failed exchange with the service; its message is the client's.
class ServiceFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ServiceFailure (after a log line) unless the answer is a SOAP
// envelope whose Body holds an operation response.
void RequireResponse(std::string_view answer);

// The request's session; a request without one is a programming fault.
const sesion::Sesion& SessionOf(const apireq::Req& req);

// Runs the operation at the endpoint of the request's session and gives its
// raw answer; see ServiceFailure.
template <rec::Record Op>
std::string Exchange(const apireq::Req& req, std::string_view action, const Op& body) {
  std::optional<std::string> answer = CallWsNadro(SessionOf(req).CSO.NadroUrlWs, action, body);
  if (!answer) throw ServiceFailure(kSinRespuesta);  // CallWsNadro wrote its line
  RequireResponse(*answer);
  return std::move(*answer);
}

// The result map of an answer with its texts decoded.
Value ResultMap(std::string_view answer);

// The text under a key of a result map; a missing key, or one holding
// anything but a text, is a ServiceFailure.
const std::string& ServiceText(const Value& map, const std::string& key);

// The service's refusal: the message when "HuboError" holds exactly "true"
// ("True", "1" or no key are no refusal). A refusal without a text message
// is a ServiceFailure.
std::optional<std::string> Refused(const Value& map);

// Records an exchange of the request's session through its instance: its
// service session id, branch, warehouse and user.
void LogExchange(const apireq::Req& req, const std::string& tipo, const std::string& numtarj,
                 const std::string& answer, const std::string& numaut = {},
                 const std::string& keydocum = {});

// A route whose ServiceFailure is answered 500 with the envelope of its
// message; every other fault goes on to the exception catcher.
http::Endpoint Bounded(http::Endpoint route);

}  // namespace velt::cso
