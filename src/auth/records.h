// The records of login and the session endpoints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"

namespace velt::auth {

// Body of login and of the supervisor check; also the component's parameter.
// Its user is not the acting user of a session: at login it is the user who
// proves who they are with the password, and in the supervisor check the
// supervisor whose credentials authorise a step, not the caller.
struct AuthRequest {
  std::string Numuser;
  std::string Password;
  std::string Folder;
  std::string Numalm;
};
VELT_RECORD(AuthRequest, VELT_F(Numuser, "numuser"), VELT_F(Password, "password"),
            VELT_F(Folder, "folder"), VELT_F(Numalm, "numalm"));

struct LoginRes {
  std::string Token;
  Value Permisos;  // the first permissions row
  Value Config;    // the first configuration row
};
VELT_RECORD(LoginRes, VELT_F(Token, "token"), VELT_F(Permisos, "permisos"),
            VELT_F(Config, "config"));

struct Almacen {
  std::string NumAlm;
  std::string NomAlm;
};
VELT_RECORD(Almacen, VELT_F(NumAlm, "numalm"), VELT_F(NomAlm, "nomalm"));

struct Empresa {
  std::string Nombre;
  std::string Dir;
  std::optional<std::vector<Almacen>> Almacenes;  // null when it has none
};
VELT_RECORD(Empresa, VELT_F(Nombre, "nombre"), VELT_F(Dir, "dir"), VELT_F(Almacenes, "almacenes"));

}  // namespace velt::auth
