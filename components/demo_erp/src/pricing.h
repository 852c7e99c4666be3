// The sale price of an article for a unit, payment form, quantity, customer
// and discount.
#pragma once

#include <cstdint>
#include <string>

#include "catalog.h"
#include "component_support/sqlite.h"

namespace demo_erp {

struct PriceRequest {
  std::string numart, unidad, formapago, cantidad, numcli, descuento;
};

struct Price {
  Article article;
  std::string unidad;
  int64_t factor = 1;          // base units per unit sold
  int64_t cantidad = 1000;     // thousandths of the unit sold
  int lista = 1;               // price list applied
  int64_t precio_lista = 0;    // cents per unit sold, before discount
  int64_t pjedesc = 0;         // hundredths of a percent
  int64_t precio = 0;          // cents per unit sold, after discount
  int64_t importe = 0;         // cents for the whole quantity
  int64_t precio_publico = 0;  // cents per unit sold on the public list
};

Price calculate_price(component_support::Connection& db, const PriceRequest& request);

}  // namespace demo_erp
