#include "especiales/cso/call_log.h"

#include <stdexcept>

#include "app/veltx/veltx.h"
#include "pkg/logger/logger.h"

namespace velt::cso {

void guardarDatosNadroWSLog(const std::string& tipo, const std::string& idsesion,
                            const std::string& idsucursal, const std::string& numalm,
                            const std::string& numaut, const std::string& numtarj,
                            const std::string& keydocum, const std::string& respws,
                            const std::string& numuser, const veltx::Instance& instance) {
  const NadroWSLogDBF record{tipo,    idsesion, idsucursal, numalm, numaut,
                             numtarj, keydocum, respws,     numuser};
  auto outcome = veltx::CallWithObj(instance, ops::kNadroGuardarLog, record);
  if (!outcome.ok()) {
    log::line("Soap.CallWsNadro() Error al llamar GuardarLog en Activex: " +
              outcome.error().message);
  }
}

const std::string& text_at(const Value& map, const std::string& key) {
  const Object* object = map.as_object();
  const Value* value = object != nullptr ? object->find(key) : nullptr;
  if (value == nullptr) throw std::runtime_error("answer without \"" + key + "\"");
  const std::string* text = value->as_string();
  if (text == nullptr) throw std::runtime_error("answer whose \"" + key + "\" is not a text");
  return *text;
}

}  // namespace velt::cso
