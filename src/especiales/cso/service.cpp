#include "especiales/cso/service.h"

#include "especiales/cso/call_log.h"
#include "especiales/cso/result_map.h"
#include "pkg/logger/logger.h"
#include "pkg/xml/node.h"

namespace velt::cso {

namespace {

Error Unreadable(const std::string& detail, std::string message) {
  log::line("Soap.CallWsNadro() Error en la respuesta: " + detail);
  return make_error(ErrorKind::kBadAnswer, std::move(message));
}

const xml::Node* Child(const xml::Node& node, std::string_view local) {
  for (const xml::Node& c : node.children) {
    if (c.name.local == local) return &c;
  }
  return nullptr;
}

std::string Trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1));
}

}  // namespace

Result<void> RequireResponse(std::string_view answer) {
  const xml::Document doc = xml::parse(answer);
  if (!doc.ok()) return Unreadable("no es XML: " + doc.error, kRespuestaInesperada);
  const xml::Node* body = doc.root.name.local == "Envelope" ? Child(doc.root, "Body") : nullptr;
  if (body == nullptr || body->children.empty()) {
    return Unreadable("no es un sobre SOAP con respuesta", kRespuestaInesperada);
  }
  // The response is the Body's last child, as the answer reading takes it.
  const xml::Node& response = body->children.back();
  if (response.name.local != "Fault") return {};
  const xml::Node* text = Child(response, "faultstring");
  const std::string reason = text != nullptr ? Trimmed(text->text) : std::string();
  return Unreadable("falla SOAP: " + reason, reason.empty()
                                                 ? std::string(kFallaSoap)
                                                 : std::string(kFallaSoap) + ": " + reason);
}

Value ResultMap(std::string_view answer) {
  return XmlToMapRows(answer, Leaves::kDecoded);
}

Result<std::string> ServiceText(const Value& map, const std::string& key) {
  const Object* object = map.as_object();
  const Value* value = object != nullptr ? object->find(key) : nullptr;
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return Unreadable("sin texto en \"" + key + "\"", kRespuestaInesperada);
  return *text;
}

Result<void> Refused(const Value& map) {
  const Object* object = map.as_object();
  const Value* flag = object != nullptr ? object->find("HuboError") : nullptr;
  const std::string* text = flag != nullptr ? flag->as_string() : nullptr;
  if (text == nullptr || *text != "true") return {};
  Result<std::string> message = ServiceText(map, "MensajeError");
  if (!message) return message.error();
  return make_error(std::move(message.value()));
}

Result<void> Refused(const apireq::Req& req, const Value& map, std::string_view log_prefix) {
  Result<void> accepted = Refused(map);
  if (!accepted && accepted.error().is(ErrorKind::kInvalid) && !log_prefix.empty()) {
    req.Log(log_prefix, accepted.error().message);
  }
  return accepted;
}

const sesion::Sesion& SessionOf(const apireq::Req& req) {
  const sesion::Sesion* s = req.sesion();
  if (s == nullptr) throw std::logic_error("a loyalty operation on a request without a session");
  return *s;
}

void LogExchange(const apireq::Req& req, const std::string& tipo, const std::string& numtarj,
                 const std::string& answer, const std::string& numaut,
                 const std::string& keydocum) {
  const sesion::Sesion& s = SessionOf(req);
  guardarDatosNadroWSLog(tipo, s.CSO.IdSesion, s.CSO.IdSucursal, s.NumAlm, numaut, numtarj,
                         keydocum, answer, s.NumUser, s.VeltX);
}

}  // namespace velt::cso
