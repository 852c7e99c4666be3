#include "especiales/cso/articulos.h"

#include "app/settings/settings.h"
#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"
#include "pkg/json/to_value.h"

namespace velt::cso {

Result<Value> GetInfoPromocionProduct::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;  // sent even before any service login
  const std::string answer = Exchange(req, "GetInfoPromocionProduct", *this);
  Value result = ResultMap(answer);
  if (const auto message = Refused(result)) {
    req.Log("Error CSO Articulos.GetInfoPromocionProduct(): ", *message);
    return make_error(*message);
  }
  LogExchange(req, "9", "", answer);
  return result;
}

Result<Value> GetBonusProductList::Leer(apireq::Req& req) {
  Xmlns = settings::Get().NadroNamespace;
  Sesion = SessionOf(req).CSO.IdSesion;
  const std::string answer = Exchange(req, "GetBonusProductList", *this);
  const auto list = read_typed_answer<GetBonusProductListResult>(answer);
  LogExchange(req, "5", NoTarjeta, answer);
  if (list.ResponseBonusList.empty()) return Value();
  return json::to_value(list.ResponseBonusList);
}

}  // namespace velt::cso
