// Posting stock movements: the one place where stock levels change. Callers
// run it inside a write transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component_support/sqlite.h"

namespace demo_erp {

struct MovementLine {
  std::string numart;
  int64_t cant = 0;   // thousandths, positive
  int64_t costo = 0;  // cents
  std::string pedimento, fechaped, aduana, caducidad, lote, series, nseries, refer, obs;
};

struct MovementHeader {
  std::string tipodoc, numalm, numuser, numcli, numprov, numdoc;
};

// Records the movement and changes the stock of its warehouse. Refuses a
// movement in a frozen year, an unknown type, warehouse or article, a type of
// the wrong direction (expected_es "E" or "S"), and an exit beyond stock when
// the company does not allow negative stock. Returns the folio.
int64_t post_movement(component_support::Connection& db, const MovementHeader& header,
                      const std::vector<MovementLine>& lines, const std::string& expected_es);

// Refuses new documents dated in a frozen year.
void refuse_if_year_frozen(component_support::Connection& db, int year);

}  // namespace demo_erp
