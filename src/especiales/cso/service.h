// One exchange with the loyalty service on behalf of a request, bounded and
// honest: an operation gets the raw answer only when the service answered
// with an operation response. A failed exchange (no connection, no answer
// in time, a SOAP fault, an answer that is not a SOAP response or lacks what
// the operation reads) is an error of kind kUnavailable, answered 500 with a
// clear message; it writes no call-log record and nothing follows in the ERP.
#pragma once

#include <string>
#include <string_view>

#include "app/apireq/apireq.h"
#include "app/sesion/sesion.h"
#include "app/settings/settings.h"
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
inline constexpr char kRespuestaDemasiadoGrande[] =
    "La respuesta del servicio de lealtad Nadro es demasiado grande para leerse";
inline constexpr char kDemasiadasRespuestas[] =
    "Hay demasiadas respuestas de servicios externos en lectura; intente de nuevo en unos "
    "segundos";

// What the client is told of an exchange that failed (its line is written):
// the service could not be used, or the answers being read took the whole
// budget of outside answers already (kTooManyRequests, answered 429).
Error exchange_failure(const Error& failure);

// An answer whose reading would cost more memory than its size allows
// (kTooLarge from the reading), logged and made the client's error.
Error too_costly(const Error& failure);

// Fails (after a log line) unless the answer is a SOAP envelope whose Body
// holds an operation response.
Result<void> require_response(std::string_view answer);

// The request's session; a request without one is a programming fault.
const sesion::Sesion& session_of(const apireq::Req& req);

// Runs the operation at the endpoint of the request's session and gives its
// raw answer.
template <rec::Record Op>
Result<Answer> exchange(const apireq::Req& req, std::string_view action, const Op& body) {
  Result<Answer> answer = CallWsNadro(session_of(req).CSO.NadroUrlWs, action, body);
  if (!answer) return exchange_failure(answer.error());
  if (Result<void> response = require_response(answer.value().text); !response) {
    return response.error();
  }
  return answer;
}

// The result map of an answer with its texts decoded; too_costly when the
// map would take more memory than the answer's size allows.
Result<Value> result_map(std::string_view answer);

// The text under a key of a result map; a missing key, or one holding
// anything but a text, is an answer in no form this server reads.
Result<std::string> service_text(const Value& map, const std::string& key);

// The service's refusal as the client's error (kInvalid, its message) when
// "HuboError" holds exactly "true" ("True", "1" or no key are no refusal);
// a refusal without a text message is an answer in no form this server
// reads (kBadAnswer).
Result<void> refused(const Value& map);
// The same for a request, with the refusal logged under `log_prefix` when
// one is given.
Result<void> refused(const apireq::Req& req, const Value& map, std::string_view log_prefix = {});

// The answer (for the call log) and its result map, once the map has shown
// no refusal.
struct Accepted {
  Answer answer;
  Value result;
};

// The exchange of the card, patient and promotion operations: the answer
// read into its result map, and the service's refusal (logged under
// `log_prefix` when one is given) made the client's error.
template <rec::Record Op>
Result<Accepted> exchange_accepted(const apireq::Req& req, std::string_view action, const Op& body,
                                   std::string_view log_prefix = {}) {
  Result<Answer> answer = exchange(req, action, body);
  if (!answer) return answer.error();
  Result<Value> result = result_map(answer.value().text);
  if (!result) return result.error();
  if (Result<void> accepted = refused(req, result.value(), log_prefix); !accepted) {
    return accepted.error();
  }
  return Accepted{std::move(answer.value()), std::move(result.value())};
}

// Addresses an operation to the service: its namespace, and the service
// session of the request's session (sent even before any service login).
template <class Op>
void address_to_service(Op& op, const apireq::Req& req) {
  op.Xmlns = settings::get().NadroNamespace;
  op.Sesion = session_of(req).CSO.IdSesion;
}

// Records an exchange of the request's session through its instance: its
// service session id, branch, warehouse and user.
void log_exchange(const apireq::Req& req, const std::string& tipo, const std::string& numtarj,
                  const std::string& answer, const std::string& numaut = {},
                  const std::string& keydocum = {});

}  // namespace velt::cso
