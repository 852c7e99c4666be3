// Pricing an article for a sale line: the ERP works the price out from the
// article, unit, payment form, quantity, customer and discount.
#pragma once

#include <string>

#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::calcularprecios {

struct CalcularPrecios {
  std::string NumArt;
  std::string Unidad;
  std::string FormaPago;
  std::string Cantidad;
  std::string NumCli;
  std::string Descuento;
};
VELT_RECORD(CalcularPrecios, VELT_F(NumArt, "numart"), VELT_F(Unidad, "unidad"),
            VELT_F(FormaPago, "formapago"), VELT_F(Cantidad, "cantidad"), VELT_F(NumCli, "numcli"),
            VELT_F(Descuento, "descuento"));

// Fills the defaults (no customer is the public, "0"; a quantity of exactly
// "0" is one piece) and requires the article. Other texts pass unchanged.
Result<void> validate(CalcularPrecios& c);

}  // namespace velt::calcularprecios
