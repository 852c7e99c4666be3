// Must not compile: a record names the user it acts as twice.
#include <string>

#include "pkg/record/record.h"

struct Movimiento {
  std::string Numuser;
  std::string Capturo;
};
VELT_RECORD(Movimiento, VELT_F(Numuser, "numuser", velt::rec::kActingUser),
            VELT_F(Capturo, "capturo", velt::rec::kActingUser));
