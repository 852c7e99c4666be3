// Walk-in customers: a person or a company recorded for a single sale.
#pragma once

#include <string>

#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::clienteseventuales {

struct ClienteEventual {
  std::string NumCliEv;
  std::string TipoPE;  // "P" a person, "E" a company
  std::string Nombre;
  std::string Apellidos;
  std::string Telefono;
  std::string Telefono2;
  std::string Email;
  std::string Contacto;
  std::string Rfc;
  std::string IdRegimen;
  bool SATApeNom = false;
  std::string Calle;
  std::string NumExt;
  std::string Colonia;
  std::string Ciudad;
  std::string Estado;
  std::string Cp;
};
VELT_RECORD(ClienteEventual, VELT_F(NumCliEv, "numcliev"), VELT_F(TipoPE, "tipoPE"),
            VELT_F(Nombre, "nombre"), VELT_F(Apellidos, "apellidos"), VELT_F(Telefono, "telefono"),
            VELT_F(Telefono2, "telefono2"), VELT_F(Email, "email"), VELT_F(Contacto, "contacto"),
            VELT_F(Rfc, "rfc"), VELT_F(IdRegimen, "idregimen"), VELT_F(SATApeNom, "SATApeNom"),
            VELT_F(Calle, "calle"), VELT_F(NumExt, "numext"), VELT_F(Colonia, "colonia"),
            VELT_F(Ciudad, "ciudad"), VELT_F(Estado, "estado"), VELT_F(Cp, "cp"));

// Checks the record in a fixed order, first failure wins; an empty kind
// becomes "P" (a person), which the component then receives.
Result<void> validate(ClienteEventual& c);

}  // namespace velt::clienteseventuales
