#include "especiales/cso/articulos.h"

#include "app/settings/settings.h"
#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"
#include "pkg/json/to_value.h"

namespace velt::cso {

Result<Value> GetInfoPromocionProduct::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;  // sent even before any service login
  const Result<std::string> answer = Exchange(req, "GetInfoPromocionProduct", *this);
  if (!answer) return answer.error();
  Value result = ResultMap(answer.value());
  if (Result<void> accepted =
          Refused(req, result, "Error CSO Articulos.GetInfoPromocionProduct(): ");
      !accepted) {
    return accepted.error();
  }
  LogExchange(req, "9", "", answer.value());
  return result;
}

Result<Value> GetBonusProductList::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const Result<std::string> answer = Exchange(req, "GetBonusProductList", *this);
  if (!answer) return answer.error();
  const auto list = read_typed_answer<GetBonusProductListResult>(answer.value());
  LogExchange(req, "5", NoTarjeta, answer.value());
  if (list.ResponseBonusList.empty()) return Value();
  return json::to_value(list.ResponseBonusList);
}

}  // namespace velt::cso
