// The records of login and the session endpoints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"

namespace velt::auth {

// Body of login and of the supervisor check; also the component's parameter.
struct AuthRequest {
  std::string Numuser;
  std::string Password;
  std::string Folder;
  std::string Numalm;

  static constexpr auto velt_record() {
    return rec::record<AuthRequest>("AuthRequest", VELT_FIELD(AuthRequest, Numuser, "numuser"),
                                    VELT_FIELD(AuthRequest, Password, "password"),
                                    VELT_FIELD(AuthRequest, Folder, "folder"),
                                    VELT_FIELD(AuthRequest, Numalm, "numalm"));
  }
};

struct LoginRes {
  std::string Token;
  Value Permisos;  // the first permissions row
  Value Config;    // the first configuration row

  static constexpr auto velt_record() {
    return rec::record<LoginRes>("LoginRes", VELT_FIELD(LoginRes, Token, "token"),
                                 VELT_FIELD(LoginRes, Permisos, "permisos"),
                                 VELT_FIELD(LoginRes, Config, "config"));
  }
};

struct Almacen {
  std::string NumAlm;
  std::string NomAlm;

  static constexpr auto velt_record() {
    return rec::record<Almacen>("Almacen", VELT_FIELD(Almacen, NumAlm, "numalm"),
                                VELT_FIELD(Almacen, NomAlm, "nomalm"));
  }
};

struct Empresa {
  std::string Nombre;
  std::string Dir;
  std::optional<std::vector<Almacen>> Almacenes;  // null when it has none

  static constexpr auto velt_record() {
    return rec::record<Empresa>("Empresa", VELT_FIELD(Empresa, Nombre, "nombre"),
                                VELT_FIELD(Empresa, Dir, "dir"),
                                VELT_FIELD(Empresa, Almacenes, "almacenes"));
  }
};

}  // namespace velt::auth
