// Must not compile: two fields bound from one JSON key.
#include <string>

#include "pkg/record/record.h"

struct Cliente {
  std::string Numcli;
  std::string Nombre;
};
VELT_RECORD(Cliente, VELT_F(Numcli, "numcli"), VELT_F(Nombre, "numcli"));
