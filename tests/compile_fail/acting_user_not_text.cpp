// Must not compile: the user a record acts as is a number, not a text.
#include "pkg/record/record.h"

struct Conteo {
  int NumUser = 0;
};
VELT_RECORD(Conteo, VELT_F(NumUser, "numuser", velt::rec::kActingUser));
