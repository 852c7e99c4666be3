// Must not compile: two fields written as one XML element.
#include <string>

#include "pkg/record/record.h"

struct Articulo {
  std::string Numart;
  std::string Codigo;
};
VELT_RECORD(Articulo, VELT_F(Numart, "numart"), VELT_FX(Codigo, "codigo", "Numart"));
