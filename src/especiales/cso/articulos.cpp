#include "especiales/cso/articulos.h"

#include "especiales/cso/result_map.h"
#include "especiales/cso/service.h"
#include "pkg/json/to_value.h"

namespace velt::cso {

Result<Value> GetInfoPromocionProduct::leer(apireq::Req& req) {
  address_to_service(*this, req);
  Result<Accepted> accepted = exchange_accepted(req, "GetInfoPromocionProduct", *this,
                                                "Error CSO Articulos.GetInfoPromocionProduct(): ");
  if (!accepted) return accepted.error();
  log_exchange(req, "9", "", accepted.value().answer.text);
  return std::move(accepted.value().result);
}

Result<Value> GetBonusProductList::leer(apireq::Req& req) {
  address_to_service(*this, req);
  const Result<Answer> answer = exchange(req, "GetBonusProductList", *this);
  if (!answer) return answer.error();
  const auto list = read_typed_answer<GetBonusProductListResult>(answer.value().text);
  if (!list) return too_costly(list.error());
  log_exchange(req, "5", NoTarjeta, answer.value().text);
  if (list.value().ResponseBonusList.empty()) return Value();
  return json::to_value(list.value().ResponseBonusList);
}

}  // namespace velt::cso
