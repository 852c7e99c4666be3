// Must not compile: a field type no writer supports.
#include <map>
#include <string>

#include "pkg/record/record.h"

struct Nota {
  std::map<std::string, int> Lineas;
};
VELT_RECORD(Nota, VELT_F(Lineas, "lineas"));
