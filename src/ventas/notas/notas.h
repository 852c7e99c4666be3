// Sales notes: a sale to a customer with its lines, created in the ERP; a
// note made on a loyalty card is then registered with the loyalty service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/apireq/apireq.h"
#include "app/lealtad/bonus.h"
#include "app/lealtad/nota_step.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::notas {

struct Item {
  std::string Numart;
  int32_t Cantidad = 0;
  float PrecioUnitario = 0;
  float PrecioPub = 0;  // public (list) price
  std::string Firma;
  float PjeDesc = 0;
  std::string Codigo;  // product code, matched with the loyalty bonus entries
  std::string NumArtAb;
  std::string Divisa;
  std::string Obs;  // a line with a remark is not checked
};
VELT_RECORD(Item, VELT_F(Numart, "numart"), VELT_F(Cantidad, "cant"),
            VELT_F(PrecioUnitario, "precio"), VELT_F(PrecioPub, "preciopub"),
            VELT_F(Firma, "firma"), VELT_F(PjeDesc, "pjedesc"), VELT_F(Codigo, "codigo"),
            VELT_F(NumArtAb, "numArtAb"), VELT_F(Divisa, "divisa"), VELT_F(Obs, "obs"));

// What a note request comes to: the created note's rows (null when none was
// created) and whether everything asked for was done. A loyalty failure
// after the note exists keeps its rows, so that the client knows the note is
// there and does not create it again.
struct Creada {
  Value rows;
  Result<void> outcome;
};

struct Nota {
  std::string Numalm;
  std::string Numest;
  std::string Numcli;
  std::string Numvend;
  std::string Numuser;  // the session's user: who made the sale
  std::string Divisa;
  float TC = 0;  // exchange rate
  std::vector<notas::Item> Items;
  lealtad::InfoNota Cso;

  Creada createNota(apireq::Req& req);
};
VELT_RECORD(Nota, VELT_F(Numalm, "numalm"), VELT_F(Numest, "numest"), VELT_F(Numcli, "numcli"),
            VELT_F(Numvend, "numvend"), VELT_F(Numuser, "numuser", rec::kActingUser),
            VELT_F(Divisa, "divisa"), VELT_F(TC, "tc"), VELT_F(Items, "items"), VELT_F(Cso, "cso"));

// Checks the note in a fixed order; the first failure wins.
Result<void> validate(const Nota& nota);

}  // namespace velt::notas
