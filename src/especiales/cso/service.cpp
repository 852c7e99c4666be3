#include "especiales/cso/service.h"

#include "especiales/cso/call_log.h"
#include "especiales/cso/result_map.h"
#include "pkg/logger/logger.h"
#include "pkg/xml/node.h"

namespace velt::cso {

namespace {

Error unreadable(const std::string& detail, std::string message) {
  log::line("Soap.CallWsNadro() Error en la respuesta: " + detail);
  return make_error(ErrorKind::kBadAnswer, std::move(message));
}

std::string trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1));
}

}  // namespace

Result<void> require_response(std::string_view answer) {
  const EnvelopeParts envelope =
      read_envelope(answer, EnvelopeText::kFaultReason, xml::kDefaultMaxDepth);
  if (!envelope.error.empty()) {
    return unreadable("no es XML: " + envelope.error, kRespuestaInesperada);
  }
  if (!envelope.has_response) {
    return unreadable("no es un sobre SOAP con respuesta", kRespuestaInesperada);
  }
  // The response is the Body's last child, as the answer reading takes it.
  if (!envelope.fault) return {};
  const std::string reason = trimmed(envelope.fault_reason);
  return unreadable("falla SOAP: " + reason, reason.empty()
                                                 ? std::string(kFallaSoap)
                                                 : std::string(kFallaSoap) + ": " + reason);
}

Error exchange_failure(const Error& failure) {
  if (failure.is(ErrorKind::kTooManyRequests)) {
    return make_error(ErrorKind::kTooManyRequests, kDemasiadasRespuestas);
  }
  return make_error(ErrorKind::kUnavailable, kSinRespuesta);
}

Error too_costly(const Error& failure) {
  log::line("Soap.CallWsNadro() Error en la respuesta: " + failure.message);
  return make_error(ErrorKind::kTooLarge, kRespuestaDemasiadoGrande);
}

Result<Value> result_map(std::string_view answer) {
  Result<Value> map = read_result_map(answer, Leaves::kDecoded);
  if (!map) return too_costly(map.error());
  return map;
}

Result<std::string> service_text(const Value& map, const std::string& key) {
  const Object* object = map.as_object();
  const Value* value = object != nullptr ? object->find(key) : nullptr;
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return unreadable("sin texto en \"" + key + "\"", kRespuestaInesperada);
  return *text;
}

Result<void> refused(const Value& map) {
  const Object* object = map.as_object();
  const Value* flag = object != nullptr ? object->find("HuboError") : nullptr;
  const std::string* text = flag != nullptr ? flag->as_string() : nullptr;
  if (text == nullptr || *text != "true") return {};
  Result<std::string> message = service_text(map, "MensajeError");
  if (!message) return message.error();
  return make_error(std::move(message.value()));
}

Result<void> refused(const apireq::Req& req, const Value& map, std::string_view log_prefix) {
  Result<void> accepted = refused(map);
  if (!accepted && accepted.error().is(ErrorKind::kInvalid) && !log_prefix.empty()) {
    req.log(log_prefix, accepted.error().message);
  }
  return accepted;
}

const sesion::Sesion& session_of(const apireq::Req& req) {
  const sesion::Sesion* s = req.sesion();
  if (s == nullptr) throw std::logic_error("a loyalty operation on a request without a session");
  return *s;
}

void log_exchange(const apireq::Req& req, const std::string& tipo, const std::string& numtarj,
                  const std::string& answer, const std::string& numaut,
                  const std::string& keydocum) {
  const sesion::Sesion& s = session_of(req);
  guardarDatosNadroWSLog(tipo, s.CSO.IdSesion, s.CSO.IdSucursal, s.NumAlm, numaut, numtarj,
                         keydocum, answer, s.NumUser, s.VeltX);
}

}  // namespace velt::cso
