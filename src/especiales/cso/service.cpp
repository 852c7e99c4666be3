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

const xml::Node* first_child(const xml::Node& node, std::string_view local) {
  for (const xml::Node& c : node.children) {
    if (c.name.local == local) return &c;
  }
  return nullptr;
}

std::string trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1));
}

}  // namespace

Result<void> require_response(std::string_view answer) {
  const xml::Document doc = xml::parse(answer);
  if (!doc.ok()) return unreadable("no es XML: " + doc.error, kRespuestaInesperada);
  const xml::Node* body =
      doc.root.name.local == "Envelope" ? first_child(doc.root, "Body") : nullptr;
  if (body == nullptr || body->children.empty()) {
    return unreadable("no es un sobre SOAP con respuesta", kRespuestaInesperada);
  }
  // The response is the Body's last child, as the answer reading takes it.
  const xml::Node& response = body->children.back();
  if (response.name.local != "Fault") return {};
  const xml::Node* text = first_child(response, "faultstring");
  const std::string reason = text != nullptr ? trimmed(text->text) : std::string();
  return unreadable("falla SOAP: " + reason, reason.empty()
                                                 ? std::string(kFallaSoap)
                                                 : std::string(kFallaSoap) + ": " + reason);
}

Value result_map(std::string_view answer) {
  return XmlToMapRows(answer, Leaves::kDecoded);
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
