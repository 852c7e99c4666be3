// Must not compile: a field that belongs to another type (a base class).
#include <string>

#include "pkg/record/record.h"

struct Base {
  std::string Numalm;
};
struct Movimiento : Base {
  std::string Tipodoc;
};
VELT_RECORD(Movimiento, VELT_F(Tipodoc, "tipodoc"), VELT_F(Numalm, "numalm"));
