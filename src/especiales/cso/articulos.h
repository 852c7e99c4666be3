// Which loyalty benefits apply to a sale: whether an article has a loyalty
// promotion (asked of the ERP), the promotion of one product and the bonus
// list of a card for a set of products (asked of the loyalty service).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/lealtad/bonus.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::cso {

using lealtad::ResponseBonusList;

struct GetInfoPromocionProduct {
  std::string Xmlns;
  std::string Sesion;
  std::string Sku;

  // The service's promotion of the product, as its result map.
  Result<Value> leer(apireq::Req& req);
};
VELT_RECORD_AS(GetInfoPromocionProduct, "GetInfoPromocionProduct",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(Sku, "sku"));

struct BonusProductList {
  std::string Sku;
  int32_t Piezas = 0;
};
VELT_RECORD(BonusProductList, VELT_F(Sku, "sku"), VELT_F(Piezas, "piezas"));

struct Producto {
  std::vector<cso::BonusProductList> BonusProductList;
};
VELT_RECORD_AS(Producto, "Productos", VELT_F(BonusProductList, "bonusproductlist"));

struct GetBonusProductList {
  std::string Xmlns;
  std::string Sesion;
  std::string NoTarjeta;
  Producto Productos;

  // The card's bonus entries: a list of ResponseBonusList, null without any.
  // An entry the service refused comes with its message; the request still
  // succeeds.
  Result<Value> leer(apireq::Req& req);
};
VELT_RECORD_AS(GetBonusProductList, "GetBonusProductList",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr | rec::kJsonSkip),
               VELT_F(Sesion, "sesion", rec::kJsonSkip), VELT_F(NoTarjeta, "notarjeta"),
               VELT_F(Productos, "productos"));

struct GetBonusProductListResult {
  std::string Xmlns;
  std::vector<lealtad::ResponseBonusList> ResponseBonusList;
};
VELT_RECORD_AS(GetBonusProductListResult, "GetBonusProductListResult",
               VELT_FX(Xmlns, "xmlns", "xmlns", rec::kXmlAttr),
               VELT_F(ResponseBonusList, "responseBonusList"));

}  // namespace velt::cso
