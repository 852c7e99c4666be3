#include "especiales/cso/credentials.h"

#include <stdexcept>

#include "app/veltx/rows.h"
#include "app/veltx/veltx.h"
#include "especiales/cso/call_log.h"

namespace velt::cso {

std::optional<CompanyCredentials> read_company_credentials(const veltx::Instance& instance) {
  const Result<Value> answer = veltx::CallWithObj(instance, ops::kNadroExisteModulo, std::string());
  if (!answer.ok()) {
    throw std::runtime_error("Nadro existeModulo failed: " + answer.error().message);
  }
  const std::string* text = answer.value().as_string();
  if (text == nullptr) throw std::runtime_error("Nadro existeModulo answered no text");
  if (*text == "BAD") return std::nullopt;

  const Value rows = veltx::XmlToMapRows(*text);
  const Array* list = rows.as_array();
  if (list == nullptr || list->empty()) {
    throw std::runtime_error("Nadro existeModulo answered neither BAD nor rows");
  }
  const Value& row = list->front();
  return CompanyCredentials{text_at(row, "nadrourlws"), text_at(row, "nadrousr"),
                            text_at(row, "nadropsw"), text_at(row, "idcadena"),
                            text_at(row, "idsucursal")};
}

}  // namespace velt::cso
