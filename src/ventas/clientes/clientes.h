// Customers of the ERP and the installation's customer type setting.
#pragma once

#include <string>

#include "app/apireq/apireq.h"
#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::clientes {

struct Cliente {
  std::string NumCli;
  std::string Nombre;
  std::string Telefono;
  std::string Email;
  std::string Rfc;
  std::string IdRegimen;
  std::string Calle;
  std::string NumExt;
  std::string NumInt;
  std::string Colonia;
  std::string Ciudad;
  std::string Estado;
  std::string CP;
  std::string Pais;
};
VELT_RECORD(Cliente, VELT_F(NumCli, "numcli"), VELT_F(Nombre, "nombre"),
            VELT_F(Telefono, "telefono"), VELT_F(Email, "email"), VELT_F(Rfc, "rfc"),
            VELT_F(IdRegimen, "idregimen"), VELT_F(Calle, "calle"), VELT_F(NumExt, "numext"),
            VELT_F(NumInt, "numint"), VELT_F(Colonia, "colonia"), VELT_F(Ciudad, "ciudad"),
            VELT_F(Estado, "estado"), VELT_F(CP, "cp"), VELT_F(Pais, "pais"));

// Where the customer type setting lives: beside the server's settings, in
// the same registry file.
inline constexpr char kTipoClienteKey[] = "HKEY_LOCAL_MACHINE\\Software\\VELT\\RIVODUDIDAR2";
inline constexpr char kTipoClienteValue[] = "TIPOCLIENTE";

Result<void> validate(Cliente& c);

// The setting as stored, read anew on every call so that a change made by
// hand is seen at once; "normal" when it is missing or empty.
Result<Value> GetTipoCliente(std::string&, apireq::Req&);
// Stores "normal" or "eventual"; any other text is refused and nothing is
// written.
Result<Value> setTipoCliente(std::string& tipo, apireq::Req& req);

}  // namespace velt::clientes
