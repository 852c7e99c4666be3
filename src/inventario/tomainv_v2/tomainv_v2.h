// Single counts: one article at a time, with where it was counted and who
// counted it.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::tomainvv2 {

struct Conteo {
  std::string NumArt;
  std::string Ubica;  // where the article was counted
  int16_t Cantidad = 0;
  std::string NumUser;  // the session's user: who counted
  std::string NumAlm;
};
VELT_RECORD(Conteo, VELT_F(NumArt, "numart"), VELT_F(Ubica, "ubica"), VELT_F(Cantidad, "cantidad"),
            VELT_F(NumUser, "numuser", rec::kActingUser), VELT_F(NumAlm, "numalm"));

// A new count needs its article, a positive quantity and the counting user;
// the first failure wins.
Result<void> validacion(Conteo& c);

}  // namespace velt::tomainvv2
