// The loyalty part of a sale, known to both the sales notes and the loyalty
// integration (which do not see each other): the bonus entries that the
// loyalty service grants a card for a set of products, and the loyalty
// member of a sales note that carries them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/record/record.h"

namespace velt::lealtad {

// One bonus entry. The bonus-list route answers these and the client sends
// them back unchanged with the note, so the JSON keys are the same both ways.
struct ResponseBonusList {
  std::string Sku;
  int32_t PiezasPorComprar = 0;  // pieces the patient pays for
  int32_t PiezasGratis = 0;      // pieces given free
  int32_t PiezasAcumuladas = 0;
  int32_t PiezasPendientes = 0;
  float PorcentajeDescuento = 0;
  float MontoDescuento = 0;
  int32_t TipoPrecioDescuento = 0;
  float PrecioFijo = 0;
  int32_t PorcentajePuntos = 0;
  float EfectivoxPunto = 0;
  bool HuboError = false;  // the service's refusal of this one entry
  std::string MensajeError;
};
VELT_RECORD(ResponseBonusList, VELT_F(Sku, "sku"), VELT_F(PiezasPorComprar, "piezasPorComprar"),
            VELT_F(PiezasGratis, "piezasGratis"), VELT_F(PiezasAcumuladas, "piezasAcumuladas"),
            VELT_F(PiezasPendientes, "piezasPendientes"),
            VELT_F(PorcentajeDescuento, "porcentajeDescuento"),
            VELT_F(MontoDescuento, "montoDescuento"),
            VELT_F(TipoPrecioDescuento, "TipoPrecioDescuento"), VELT_F(PrecioFijo, "precioFijo"),
            VELT_F(PorcentajePuntos, "porcentajePuntos"), VELT_F(EfectivoxPunto, "efectivoxPunto"),
            VELT_F(HuboError, "huboError"), VELT_F(MensajeError, "mensajeError"));

// The loyalty member of a sales note: the card and the card's bonus entries
// for this sale.
struct InfoNota {
  std::string NumTarj;
  // Absent (missing or null in the request) differs from empty: only a
  // list, even an empty one, asks for the sale to be registered.
  std::optional<std::vector<ResponseBonusList>> Bonus;
};
VELT_RECORD(InfoNota, VELT_F(NumTarj, "tarjetaCso"), VELT_F(Bonus, "bonus"));

}  // namespace velt::lealtad
