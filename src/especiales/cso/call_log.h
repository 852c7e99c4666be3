// The call log: every exchange with the loyalty service that succeeded is
// recorded in the ERP through the backend component, and the success test
// that each operation applies to the service's answer.
#pragma once

#include <optional>
#include <string>

#include "app/veltx/instance.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"

namespace velt::cso {

// One call-log record. Tipo is the log type code: "1" Login, "2"
// ActivateCardUser, "3" UpdatePatient, "4" GetInfoCard, "5"
// GetBonusProductList, "6" Create_Sales_Folio_Receta, "7"
// GetStatementPatientProducts, "8" GetPromocionesEspeciales, "9"
// GetInfoPromocionProduct.
struct NadroWSLogDBF {
  std::string Tipo;
  std::string IdSesion;
  std::string IdSucursal;
  std::string NumAlm;
  std::string NumAut;
  std::string NumTarj;
  std::string KeyDocum;
  std::string Respws;
  std::string NumUser;
};
VELT_RECORD(NadroWSLogDBF, VELT_F(Tipo, "tipo"), VELT_F(IdSesion, "idsesion"),
            VELT_F(IdSucursal, "idsucursal"), VELT_F(NumAlm, "numalm"),
            VELT_F(NumAut, "numaut"),  // The ERP's key really is spelled "nuntarj".
            VELT_F(NumTarj, "nuntarj"), VELT_F(KeyDocum, "keydocum"),
            VELT_F(Respws, "xmlstringinfo"), VELT_F(NumUser, "numuser"));

// Records one exchange through the given instance. A failure only writes its
// own log line: the operation that called it goes on with its own result.
void guardarDatosNadroWSLog(const std::string& tipo, const std::string& idsesion,
                            const std::string& idsucursal, const std::string& numalm,
                            const std::string& numaut, const std::string& numtarj,
                            const std::string& keydocum, const std::string& respws,
                            const std::string& numuser, const veltx::Instance& instance);

// The text under a key of a result map or a row; throws std::runtime_error
// naming the key (never the value) when it is missing or not a text.
const std::string& text_at(const Value& map, const std::string& key);

}  // namespace velt::cso
