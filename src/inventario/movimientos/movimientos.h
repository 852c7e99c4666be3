// Stock movements: the query of an article's movements and the entries and
// exits with their lines, as the ERP takes them.
#pragma once

#include <string>
#include <vector>

#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::movimientos {

// The movement list's query; every field comes from the query string.
struct Search {
  std::string Numart;
  std::string Tipodoc;
  std::string Es;
  std::string Limit;
  std::string Offset;
};
VELT_RECORD(Search, VELT_F(Numart, "numart"), VELT_F(Tipodoc, "tipodoc"), VELT_F(Es, "es"),
            VELT_F(Limit, "limit"), VELT_F(Offset, "offset"));

// One line of a movement.
struct Item {
  std::string Numart;
  double Cant = 0;
  double Costo = 0;
  std::string Pedimento;  // customs import document
  std::string Fechaped;
  std::string Aduana;
  std::string Caducidad;
  std::string Lote;
  std::string Series;
  std::string Nseries;
  std::string Refer;
  std::string Obs;
};
VELT_RECORD(Item, VELT_F(Numart, "numart"), VELT_F(Cant, "cant"), VELT_F(Costo, "costo"),
            VELT_F(Pedimento, "pedimento"), VELT_F(Fechaped, "fechaped"), VELT_F(Aduana, "aduana"),
            VELT_F(Caducidad, "caducidad"), VELT_F(Lote, "lote"), VELT_F(Series, "series"),
            VELT_F(Nseries, "nseries"), VELT_F(Refer, "refer"), VELT_F(Obs, "obs"));

// A stock entry or exit.
struct Movimiento {
  std::string Numalm;
  std::string Numuser;  // the session's user: the author of the movement
  std::string Tipodoc;
  std::string Numcli;
  std::string Numprov;
  std::vector<Item> Items;
};
VELT_RECORD(Movimiento, VELT_F(Numalm, "numalm"), VELT_F(Numuser, "numuser", rec::kActingUser),
            VELT_F(Tipodoc, "tipodoc"), VELT_F(Numcli, "numcli"), VELT_F(Numprov, "numprov"),
            VELT_F(Items, "items"));

// The header's three required fields, then each line's article and a
// quantity other than zero; the first failure wins. A movement without lines
// passes: the ERP decides whether it takes one.
Result<void> validate(Movimiento& m);

}  // namespace velt::movimientos
